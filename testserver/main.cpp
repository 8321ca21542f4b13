// vexa-testserver: runs the in-memory test server until SIGINT, SIGTERM or an
// admin shutdown request. Its options and the configuration file's format are
// described by kHelp (--help); --admin-fault names the faults of
// admin/admin_control.h, --admin-log writes adminRequestLine.
#include "admin/admin_control.h"
#include "testserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Printed after every argument error, and at the start of --help output.
const char kUsage[] =
    "usage: vexa-testserver [--port N] [--config FILE] [--user NAME:PASSWORD]... "
    "[--heartbeat SECONDS] [--log] [--admin-user NAME]... [--admin-fault NAME[:ARG][@CODE]]... "
    "[--admin-log FILE] [--keep-running] [--drop-every N] [--ssl-cert FILE [--ssl-key FILE] [--ssl-key-password P] "
    "[--ssl-port N] [--ssl-ca FILE] [--ssl-require-client-cert] [--ssl-ciphers LIST] [--ssl-tls12]] "
    "[--shared-state FILE]\n";

// Printed after kUsage by --help. Its defaults (port 7222, SSL port 7243, heartbeat 0) must match
// the values in Settings and on ssl.port in main, so changing one needs the other.
const char kHelp[] =
    "\n"
    "An in-memory server for testing the client, listening on 127.0.0.1. It runs until\n"
    "SIGINT, SIGTERM or an admin shutdown request.\n"
    "\n"
    "Options:\n"
    "  --port N            the port to listen on (7222 by default; 0 picks a free one;\n"
    "                      the URL is printed as \"vexa-testserver listening on URL\")\n"
    "  --config FILE       reads the settings below from FILE; commit writes the admin\n"
    "                      configuration back to it (a missing file is an empty one)\n"
    "  --user NAME:PASSWORD  a user that may log in (repeatable); without any user the\n"
    "                      server knows one, \"admin\", with an empty password\n"
    "  --heartbeat SECONDS sends heartbeats at that interval (0, the default, sends none)\n"
    "  --log               writes one time-stamped line to standard error for every frame\n"
    "                      in both directions, naming its kind, and for every refused login\n"
    "  --admin-user NAME   makes NAME an administrator (repeatable; \"admin\" always is one)\n"
    "  --admin-fault NAME[:ARG][@CODE]  queues a one-shot fault in the admin replies, for\n"
    "                      the next admin request or the next one with request code CODE:\n"
    "                      withhold, late:MS, twice, stale-zero, stale-next, no-arseq,\n"
    "                      no-status, status:N[:ERR], commit-changed, drop (repeatable)\n"
    "  --admin-log FILE    appends one line for every admin request received:\n"
    "                      \"code=N arseq=N save=0|1 user=NAME: \" and the request\n"
    "  --keep-running      an admin shutdown request does not stop the program\n"
    "  --drop-every N      loses every Nth message sent to a queue or topic after accepting\n"
    "                      it (a fault for clients' loss checks)\n"
    "  --ssl-cert FILE     adds an SSL listener with that PEM certificate (optionally\n"
    "                      followed by its issuers)\n"
    "  --ssl-key FILE      the PEM key of the certificate (else the key in --ssl-cert's file)\n"
    "  --ssl-key-password P  the password that decrypts the key\n"
    "  --ssl-port N        the SSL listener's port (7243 by default; 0 picks a free one)\n"
    "  --ssl-ca FILE       the PEM issuers that client certificates are checked against\n"
    "  --ssl-require-client-cert  refuses SSL clients without a certificate\n"
    "  --ssl-ciphers LIST  the TLS 1.2 cipher list\n"
    "  --ssl-tls12         keeps SSL links below TLS 1.3\n"
    "  --shared-state FILE acts as one of several processes that are one fault-tolerant\n"
    "                      server, sharing their broker state through FILE (see below)\n"
    "\n"
    "The configuration file holds one setting a line; \"#\" starts a comment and double\n"
    "quotes keep blanks inside a word:\n"
    "  port N                    as --port (the command line wins)\n"
    "  heartbeat SECONDS         as --heartbeat (the command line wins)\n"
    "  user NAME:PASSWORD        as --user (users of both add up)\n"
    "  log                       as --log\n"
    "and the admin configuration that commit rewrites:\n"
    "  admin NAME                an administrator\n"
    "  set SETTING VALUE         a server setting\n"
    "  queue NAME [PROPERTY]...  a queue and its properties\n"
    "  topic NAME [PROPERTY]...  a topic and its properties\n"
    "  transaction FORMATID GTRID BQUAL [STATE]  a prepared distributed transaction: the\n"
    "                            two parts in printable form, \"%XX\" for a byte; STATE one\n"
    "                            letter, P by default\n"
    "\n"
    "With --shared-state, the process that holds the lock on FILE.lock serves and writes\n"
    "its broker state (connections, sessions, consumers, queued and unacknowledged\n"
    "messages, durable subscriptions, temporary destinations, prepared transactions) to\n"
    "FILE before each reply leaves. The others print \"vexa-testserver standing by on\n"
    "URL\" and refuse connections on their port until the lock is theirs (the active\n"
    "process ended, even by kill -9); then one reads FILE and serves, so that clients\n"
    "with a fault-tolerant URL list resume there. The admin configuration is shared\n"
    "only through --config and commit.\n"
    "\n"
    "Exit status: 0 after a stop, 1 when the server cannot start, 2 for a bad argument.\n";

// One source of settings. main fills one from the configuration file and one from the command line
// and merges them once parsing ends: the command line wins for port and heartbeat, users from both
// add up, and log is on if either asks.
struct Settings {
    int port = 7222;
    int heartbeat = 0;
    bool log = false;
    std::vector<std::pair<std::string, std::string>> users;
};

// Writes why and the usage line to standard error and returns 2, the exit status for a bad
// argument, so callers can write return usage(...).
int usage(const std::string& why) {
    std::fprintf(stderr, "vexa-testserver: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// Accepts only a whole decimal number in [low, high]. errno is cleared so a stale value cannot
// fake an overflow, *end must be the terminator so "12x" fails, and empty text fails although
// strtol would give 0. out is written only on success; "65536" with high 65535 returns false.
bool parseNumber(const std::string& text, int low, int high, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parseUser(const std::string& text, Settings& s) {
    // Splits at the first colon, so "a:b:c" gives user "a" with password "b:c". An empty name is
    // refused; an empty password is allowed.
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    s.users.emplace_back(text.substr(0, colon), text.substr(colon + 1));
    return true;
}

// The program's own lines of the configuration file; false with a message on the first bad one.
bool readProgramLines(const std::string& path, const std::vector<vexts::ConfigLine>& lines, Settings& s,
                      std::string* why) {
    for (const auto& line : lines) {
        const auto& w = line.words;
        // w[0] is read without a check, so every line passed in must have at least one word.
        const std::string& key = w[0];
        // Each accepted key takes at most one value, so three or more words fail whatever the key;
        // log must also stand alone.
        bool ok = w.size() <= 2;
        std::string value = w.size() > 1 ? w[1] : "";
        // A key with no value gets "", which both parseNumber and parseUser reject, so a bare
        // "port" or "user" is a bad setting.
        if (ok && key == "port") ok = parseNumber(value, 0, 65535, &s.port);
        else if (ok && key == "heartbeat") ok = parseNumber(value, 0, 86400, &s.heartbeat);
        else if (ok && key == "user") ok = parseUser(value, s);
        else if (ok && key == "log" && w.size() == 1) s.log = true;
        else ok = false;
        if (!ok) {
            *why = path + ":" + std::to_string(line.number) + ": bad setting: " + line.text;
            return false;
        }
    }
    return true;
}

// Reserves 127.0.0.1:port for a standby without listening, so that clients
// are refused at once; -1 when that fails.
int reservePort(int port, int* bound) {
    // SOCK_CLOEXEC keeps the descriptor out of any program this process might exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname reads back the port actually bound; it differs from port only when port is 0 and
    // the system picked one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *bound = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    Settings file, cli;
    bool portGiven = false, heartbeatGiven = false, keepRunning = false;
    int dropEvery = 0;
    std::vector<std::string> adminUsers;
    std::vector<vexts::AdminFault> faults;
    // Declared before server, so the file is closed only after the server, and with it the
    // callback that holds the raw FILE*, has been destroyed.
    std::unique_ptr<FILE, int (*)(FILE*)> requestLog(nullptr, std::fclose);
    vexts::SslOptions ssl;
    ssl.port = 7243;
    bool sslOptionGiven = false;
    std::string stateFile;
    // Created before parsing because --config loads admin configuration into the broker while the
    // arguments are still being read.
    auto broker = vexts::makeBroker();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the following argument by advancing i, or yields nullptr at the end so the
        // caller can report the missing value.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--log") {
            cli.log = true;
        } else if (arg == "--keep-running") {
            keepRunning = true;
        } else if (arg == "--ssl-require-client-cert" || arg == "--ssl-tls12") {
            (arg == "--ssl-tls12" ? ssl.tls12Only : ssl.requireClientCert) = true;
            sslOptionGiven = true;
        } else if (arg == "--ssl-cert" || arg == "--ssl-key" || arg == "--ssl-key-password" || arg == "--ssl-port" ||
                   arg == "--ssl-ca" || arg == "--ssl-ciphers") {
            const char* v = value();
            if (!v) return usage("missing value after " + arg);
            sslOptionGiven = true;
            int port = 0;
            if (arg == "--ssl-port") {
                if (!parseNumber(v, 0, 65535, &port)) return usage("bad SSL port");
                // parseNumber has already limited the value to 0..65535, so the narrowing cast
                // cannot wrap.
                ssl.port = static_cast<uint16_t>(port);
            } else {
                (arg == "--ssl-cert"       ? ssl.certFile
                 : arg == "--ssl-key"      ? ssl.keyFile
                 : arg == "--ssl-ca"       ? ssl.caFile
                 : arg == "--ssl-ciphers"  ? ssl.ciphers
                                           : ssl.keyPassword) = v;
            }
        } else if (arg == "--port" || arg == "--config" || arg == "--user" || arg == "--heartbeat" ||
                   arg == "--admin-user" || arg == "--admin-fault" || arg == "--admin-log" || arg == "--drop-every" ||
                   arg == "--shared-state") {
            const char* v = value();
            if (!v) return usage("missing value after " + arg);
            if (arg == "--shared-state") {
                stateFile = v;
            } else if (arg == "--port") {
                if (!parseNumber(v, 0, 65535, &cli.port)) return usage("bad port");
                portGiven = true;
            } else if (arg == "--drop-every") {
                if (!parseNumber(v, 1, 1000000000, &dropEvery)) return usage("bad --drop-every count");
            } else if (arg == "--heartbeat") {
                if (!parseNumber(v, 0, 86400, &cli.heartbeat)) return usage("bad heartbeat");
                heartbeatGiven = true;
            } else if (arg == "--user") {
                if (!parseUser(v, cli)) return usage("a user is given as NAME:PASSWORD");
            } else if (arg == "--admin-log") {
                // The file is opened in append mode right away, so a bad path fails as an argument
                // error before anything starts. A repeated --admin-log closes the previous file
                // and keeps the last.
                requestLog.reset(std::fopen(v, "a"));
                if (!requestLog) return usage(std::string("cannot write ") + v);
            } else if (arg == "--admin-user") {
                adminUsers.emplace_back(v);
            } else if (arg == "--admin-fault") {
                vexts::AdminFault f;
                std::string why;
                if (!vexts::parseAdminFault(v, &f, &why)) return usage(why);
                faults.push_back(std::move(f));
            } else {
                std::vector<vexts::ConfigLine> lines;
                std::string why;
                // Each --config loads into the broker first, then readProgramLines reads the lines
                // it returns into file. With several files, users accumulate and the last port or
                // heartbeat wins.
                if (!vexts::adminLoadConfig(*broker, v, &lines, &why) || !readProgramLines(v, lines, file, &why))
                    return usage(why);
            }
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        } else {
            return usage("unknown argument " + arg);
        }
    }

    // Any SSL option without --ssl-cert is an argument error (status 2), because only a
    // certificate turns the SSL listener on.
    if (sslOptionGiven && ssl.certFile.empty()) return usage("the SSL options need --ssl-cert");

    vexts::ServerOptions opt;
    if (!ssl.certFile.empty()) opt.ssl = ssl;
    // Whether --port was given decides, not its value: --port 0 beats "port 9000" in the file and
    // asks for a free port.
    opt.port = static_cast<uint16_t>(portGiven ? cli.port : file.port);
    opt.heartbeatSeconds = heartbeatGiven ? cli.heartbeat : file.heartbeat;
    opt.log = cli.log || file.log;
    opt.recordFrames = false;  // nobody inspects them here
    opt.dropEvery = dropEvery;
    opt.broker = broker;
    std::vector<std::pair<std::string, std::string>> users = file.users;
    users.insert(users.end(), cli.users.begin(), cli.users.end());
    // The fallback user "admin" with an empty password exists only when neither the file nor the
    // command line named a user.
    if (users.empty()) users.emplace_back("admin", "");
    // Administrators and faults are applied only after every --config has loaded, whatever their
    // order on the command line.
    for (const auto& name : adminUsers) vexts::adminSetAdminUser(*broker, name, true);
    for (auto& f : faults) vexts::adminAddFault(*broker, std::move(f));

    // A client that hangs up must end only its own link (writes also say MSG_NOSIGNAL).
    ::signal(SIGPIPE, SIG_IGN);
    // Threads inherit the mask, so only this thread receives the signals.
    sigset_t stopSignals;
    // SIGUSR1 is the signal the shutdown hook below raises. Blocking all three signals before any
    // server thread exists lets sigwait and sigtimedwait collect them here.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (requestLog) {
        // The mutex sits behind a shared_ptr, so every copy of the callback locks the same one and
        // each line is written whole; fflush pushes each line out at once.
        vexts::adminOnRequest(*broker, [file = requestLog.get(), mu = std::make_shared<std::mutex>()](
                                           const vexts::AdminRequestRecord& r) {
            std::lock_guard lock(*mu);
            std::fprintf(file, "%s\n", vexts::adminRequestLine(r).c_str());
            std::fflush(file);
        });
    }
    // With --keep-running no hook is set, so a shutdown request never raises SIGUSR1 and only
    // SIGINT or SIGTERM end the wait below.
    if (!keepRunning) vexts::adminOnShutdown(*broker, [] { ::kill(::getpid(), SIGUSR1); });

    // The lock stays held (the descriptor open) until the process ends.
    if (!stateFile.empty()) {
        // The lock file is created if missing; O_CLOEXEC keeps the lock out of any program this
        // process might exec.
        int lock = ::open((stateFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) {
            std::fprintf(stderr, "vexa-testserver: cannot open %s.lock: %s\n", stateFile.c_str(), std::strerror(errno));
            return 1;
        }
        // A failed non-blocking lock means another process is serving, and this one becomes the
        // standby.
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            int port = 0;
            // With --port 0 this picks a free port; that port is then printed and later used by
            // the server once the lock is taken.
            int reserved = reservePort(opt.port, &port);
            if (reserved < 0) {
                std::fprintf(stderr, "vexa-testserver: cannot use port %d: %s\n", opt.port, std::strerror(errno));
                return 1;
            }
            std::printf("vexa-testserver standing by on tcp://127.0.0.1:%d\n", port);
            std::fflush(stdout);
            // sigtimedwait returns after at most 50 ms without a signal, so it both paces the lock
            // retries and lets SIGINT or SIGTERM end the standby.
            const timespec pause{0, 50 * 1000 * 1000};
            while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
                int signal = ::sigtimedwait(&stopSignals, nullptr, &pause);
                if (signal > 0) {
                    std::printf("vexa-testserver stopped (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
                    return 0;
                }
            }
            ::close(reserved);
            opt.port = static_cast<uint16_t>(port);
        }
        // Reached by the process that got the lock at once and by a former standby, so the state
        // file is used only by the lock holder.
        opt.stateFile = stateFile;
    }

    vexts::TestServer server(opt);
    for (const auto& [name, password] : users) server.addUser(name, password);
    try {
        // start reports failure by throwing; the message is printed and the exit status is 1.
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexa-testserver: %s\n", e.what());
        // Adds a hint only when the message contains ":port:" and "in use"; with port 0 no hint is
        // given.
        if (opt.port != 0 && std::string(e.what()).find(":" + std::to_string(opt.port) + ":") != std::string::npos &&
            std::string(e.what()).find("in use") != std::string::npos)
            std::fprintf(stderr, "vexa-testserver: port %u is taken; --port 0 picks a free one\n",
                         static_cast<unsigned>(opt.port));
        return 1;
    }
    // Set only after start, when url() gives the actual port, including one picked for port 0.
    std::vector<std::string> listens = {server.url()};
    if (opt.ssl) listens.push_back(server.sslUrl("127.0.0.1"));
    vexts::adminSetListens(*broker, listens);
    // Passes the heartbeat interval and three times that interval; both are 0 when no heartbeats
    // are sent.
    vexts::adminSetHeartbeat(*broker, opt.heartbeatSeconds, 3 * opt.heartbeatSeconds);
    std::printf("vexa-testserver listening on %s\n", server.url().c_str());
    if (opt.ssl) std::printf("vexa-testserver listening on %s\n", server.sslUrl("127.0.0.1").c_str());
    std::fflush(stdout);

    int signal = 0;
    // Blocks until SIGINT, SIGTERM or the SIGUSR1 raised by a shutdown request; anything but the
    // first two is reported as a shutdown request.
    sigwait(&stopSignals, &signal);
    server.stop();
    std::printf("vexa-testserver stopped (%s)\n",
                signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "shutdown request");
    return 0;
}
