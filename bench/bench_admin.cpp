// The admin shell's cost per command: a script of create, show and delete
// queue commands run through `vexaadmin -script`, next to the same admin
// requests sent straight through the library and the library's bare request
// round trip (a connection start and stop), all measured in the same run.
//
// The shell always talks to a server in another process, so all three talk
// to one `vexa-testserver` process started here: the figures then differ by
// what the shell and the admin requests add, not by where the server runs.
// The round trip to a server inside this process is shown for reference.
#include "summary.h"
#include "round_trip.h"
#include "testserver.h"
#include "vexa/vexa.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kCommands = 10000;

// The programs sit next to the bench folder in the same build tree.
std::string programPath(const char* relative) {
  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/" + relative;
}

// A `vexa-testserver` process on a free port, knowing its default user
// "admin"; stopped with SIGTERM.
class ServerProcess {
 public:
  ServerProcess() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string program = programPath("testserver/vexa-testserver");
    std::vector<std::string> words = {program, "--port", "0"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // "vexa-testserver listening on tcp://127.0.0.1:<port>"
    std::string line;
    char c = 0;
    while (pid_ != 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (auto at = line.find("tcp://"); at != std::string::npos) url_ = line.substr(at);
  }
  ~ServerProcess() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Empty when the server did not start.
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = 0;
  std::string url_;
};

ServerProcess* server = nullptr;

bool haveServer(benchmark::State& state) {
  if (server != nullptr && !server->url().empty()) return true;
  state.SkipWithError("vexa-testserver did not start");
  return false;
}

const char* kVerbs[] = {"create queue", "show queue", "delete queue"};

// Each run names its own queues: a run of 10,000 commands leaves its last
// queue behind.
std::string writeScript(int run) {
  char name[] = "/tmp/bench_admin_XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return {};
  ::close(fd);
  std::ofstream script(name);
  for (int i = 0; i < kCommands; ++i) script << kVerbs[i % 3] << " bench" << run << ".q" << i / 3 << "\n";
  return name;
}

// Runs the shell on the script with its output thrown away; its exit status.
int runShell(const std::string& shell, const std::string& url, const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {shell, "-server", url, "-script", script};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ShellScript(benchmark::State& state) {
  if (!haveServer(state)) return;
  std::string shell = programPath("admin/vexaadmin");
  static int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string script = writeScript(run++);
    state.ResumeTiming();
    int status = runShell(shell, server->url(), script);
    std::remove(script.c_str());
    if (status != 0) {
      state.SkipWithError("vexaadmin failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_ShellScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same requests through the library alone: build, send, wait for the
// reply with the matching sequence number.
void BM_LibraryAdminRequests(benchmark::State& state) {
  if (!haveServer(state)) return;
  std::string url = "<$admin>:" + server->url();
  vexaQueueConnection connection = 0;
  vexaQueueSession session = 0;
  vexaTemporaryQueue replies = 0;
  vexaQueueReceiver receiver = 0;
  vexaQueue adminQueue = 0;
  vexaQueueSender sender = 0;
  if (vexaQueueConnection_Create(&connection, url.c_str(), nullptr, "admin", nullptr) != VEXA_OK ||
      vexaQueueConnection_CreateQueueSession(connection, &session, VEXA_FALSE, VEXA_NO_ACKNOWLEDGE) != VEXA_OK ||
      vexaConnection_Start(connection) != VEXA_OK ||
      vexaQueueSession_CreateTemporaryQueue(session, &replies) != VEXA_OK ||
      vexaQueueSession_CreateReceiver(session, &receiver, replies, nullptr) != VEXA_OK ||
      vexaQueue_Create(&adminQueue, "$sys.admin") != VEXA_OK ||
      vexaQueueSession_CreateSender(session, &sender, adminQueue) != VEXA_OK) {
    state.SkipWithError("library setup failed");
    return;
  }
  static const int kCodes[] = {18, 10, 16};
  int sequence = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCommands; ++i) {
      vexaMsg request = nullptr;
      vexaMapMsg_Create(&request);
      std::string name = "bench.q" + std::to_string(i / 3);
      vexaMsg_SetIntProperty(request, "code", kCodes[i % 3]);
      vexaMapMsg_SetString(request, "dn", name.c_str());
      vexaMapMsg_SetInt(request, "dt", 1);
      vexaMsg_SetIntProperty(request, "arseq", ++sequence);
      vexaMsg_SetReplyTo(request, replies);
      if (vexaQueueSender_SendEx(sender, request, VEXA_RELIABLE, 9, 0) != VEXA_OK) {
        state.SkipWithError("send failed");
      }
      vexaMsg_Destroy(request);
      vexaMsg reply = nullptr;
      if (vexaMsgConsumer_ReceiveTimeout(receiver, &reply, 30000) != VEXA_OK) {
        state.SkipWithError("no reply");
        break;
      }
      vexaMsg_Destroy(reply);
    }
  }
  vexaQueue_Destroy(adminQueue);
  vexaConnection_Close(connection);
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_LibraryAdminRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The bare request round trip of the connection: a start and a stop.
void BM_ConnectionRoundTrip(benchmark::State& state) {
  if (!haveServer(state)) return;
  bench::measureRequestRoundTrip(state, server->url());
}
BENCHMARK(BM_ConnectionRoundTrip)->UseRealTime();

// The same round trip to a server running inside this process, which saves
// the switches between processes that every figure above pays.
void BM_InProcessRoundTrip(benchmark::State& state) { bench::measureInProcessRoundTrip(state); }
BENCHMARK(BM_InProcessRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ServerProcess process;
  server = &process;
  return bench::runWithSummary(argc, argv, 3, [](const bench::SummaryReporter& report) {
    report.cost("shell command vs request round trip", "BM_ShellScript/iterations:3", "BM_ConnectionRoundTrip",
                "< 1.5x");
    report.cost("library admin request vs request round trip", "BM_LibraryAdminRequests/iterations:3",
                "BM_ConnectionRoundTrip", "reference");
    report.cost("shell command vs the same request through the library", "BM_ShellScript/iterations:3",
                "BM_LibraryAdminRequests/iterations:3", "reference");
    report.cost("shell command vs the round trip to a server in this process", "BM_ShellScript/iterations:3",
                "BM_InProcessRoundTrip", "reference");
  });
}
