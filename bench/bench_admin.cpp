// The admin shell's cost per command: a script of create, show and delete
// queue commands run through `vexaadmin -script` against the embedded test
// server, next to the same admin requests sent straight through the library
// and the library's bare request round trip (a connection start and stop),
// all measured in the same run.
#include "summary.h"
#include "round_trip.h"
#include "testserver.h"
#include "vexa/vexa.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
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

// vexaadmin sits next to the bench folder in the same build tree.
std::string shellPath() {
  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/admin/vexaadmin";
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

vexts::ServerOptions quietServer() {
  vexts::ServerOptions options;
  options.recordFrames = false;
  return options;
}

// The server knows the administrator the shell logs in as.
void startServer(vexts::TestServer& server) {
  server.addUser("admin", "");
  server.start();
}

void BM_ShellScript(benchmark::State& state) {
  vexts::TestServer server(quietServer());
  startServer(server);
  std::string shell = shellPath();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string script = writeScript(run++);
    state.ResumeTiming();
    int status = runShell(shell, server.url(), script);
    std::remove(script.c_str());
    if (status != 0) {
      state.SkipWithError("vexaadmin failed");
      break;
    }
  }
  server.stop();
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_ShellScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same requests through the library alone: build, send, wait for the
// reply with the matching sequence number.
void BM_LibraryAdminRequests(benchmark::State& state) {
  vexts::TestServer server(quietServer());
  startServer(server);
  std::string url = "<$admin>:" + server.url();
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
  server.stop();
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_LibraryAdminRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The bare request round trip of the connection: a start and a stop.
void BM_ConnectionRoundTrip(benchmark::State& state) {
  vexts::TestServer server(quietServer());
  startServer(server);
  bench::measureRequestRoundTrip(state, server);
  server.stop();
}
BENCHMARK(BM_ConnectionRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithSummary(argc, argv, 3, [](const bench::SummaryReporter& report) {
    report.cost("shell command vs request round trip", "BM_ShellScript/iterations:3", "BM_ConnectionRoundTrip",
                "< 1.5x");
    report.cost("library admin request vs request round trip", "BM_LibraryAdminRequests/iterations:3",
                "BM_ConnectionRoundTrip", "reference");
    report.cost("shell command vs the same request through the library", "BM_ShellScript/iterations:3",
                "BM_LibraryAdminRequests/iterations:3", "reference");
  });
}
