// vexa-testserver: runs the in-memory test server until SIGINT or SIGTERM.
//
//   vexa-testserver [--port N] [--config FILE] [--user NAME:PASSWORD]...
//                   [--heartbeat SECONDS] [--log]
//
// Without any --user (on the command line or in the configuration file) the
// server knows one user, "admin", with an empty password. The configuration
// file holds one setting a line ("#" starts a comment):
//   port N | user NAME:PASSWORD | heartbeat SECONDS | log
// Command-line options override the file's port and heartbeat; users add up.
#include "testserver.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Settings {
    int port = 7222;
    int heartbeat = 0;
    bool log = false;
    std::vector<std::pair<std::string, std::string>> users;
};

int usage(const char* why) {
    std::fprintf(stderr,
                 "vexa-testserver: %s\n"
                 "usage: vexa-testserver [--port N] [--config FILE] [--user NAME:PASSWORD]... "
                 "[--heartbeat SECONDS] [--log]\n",
                 why);
    return 2;
}

bool parseNumber(const std::string& text, int low, int high, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parseUser(const std::string& text, Settings& s) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    s.users.emplace_back(text.substr(0, colon), text.substr(colon + 1));
    return true;
}

// Reads the configuration file; false with a message on the first bad line.
bool readConfig(const char* path, Settings& s, std::string* why) {
    std::ifstream in(path);
    if (!in) {
        *why = std::string("cannot read ") + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string key, value, extra;
        if (!(words >> key)) continue;
        words >> value;
        bool ok = !(words >> extra);
        if (ok && key == "port") ok = parseNumber(value, 0, 65535, &s.port);
        else if (ok && key == "heartbeat") ok = parseNumber(value, 0, 86400, &s.heartbeat);
        else if (ok && key == "user") ok = parseUser(value, s);
        else if (ok && key == "log" && value.empty()) s.log = true;
        else ok = false;
        if (!ok) {
            *why = std::string(path) + ":" + std::to_string(number) + ": bad setting: " + line;
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings file, cli;
    bool portGiven = false, heartbeatGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--log") {
            cli.log = true;
        } else if (arg == "--port" || arg == "--config" || arg == "--user" || arg == "--heartbeat") {
            const char* v = value();
            if (!v) return usage(("missing value after " + arg).c_str());
            if (arg == "--port") {
                if (!parseNumber(v, 0, 65535, &cli.port)) return usage("bad port");
                portGiven = true;
            } else if (arg == "--heartbeat") {
                if (!parseNumber(v, 0, 86400, &cli.heartbeat)) return usage("bad heartbeat");
                heartbeatGiven = true;
            } else if (arg == "--user") {
                if (!parseUser(v, cli)) return usage("a user is given as NAME:PASSWORD");
            } else {
                std::string why;
                if (!readConfig(v, file, &why)) return usage(why.c_str());
            }
        } else if (arg == "--help" || arg == "-h") {
            std::printf("usage: vexa-testserver [--port N] [--config FILE] [--user NAME:PASSWORD]... "
                        "[--heartbeat SECONDS] [--log]\n"
                        "An in-memory server for testing the client, listening on 127.0.0.1 "
                        "(port 7222 by default; 0 picks a free one).\n"
                        "Without --user it knows one user, \"admin\", with an empty password.\n");
            return 0;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }

    vexts::ServerOptions opt;
    opt.port = static_cast<uint16_t>(portGiven ? cli.port : file.port);
    opt.heartbeatSeconds = heartbeatGiven ? cli.heartbeat : file.heartbeat;
    opt.log = cli.log || file.log;
    opt.recordFrames = false;  // nobody inspects them here
    std::vector<std::pair<std::string, std::string>> users = file.users;
    users.insert(users.end(), cli.users.begin(), cli.users.end());
    if (users.empty()) users.emplace_back("admin", "");

    // Threads inherit the mask, so only this thread receives the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    vexts::TestServer server(opt);
    for (const auto& [name, password] : users) server.addUser(name, password);
    try {
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexa-testserver: %s\n", e.what());
        return 1;
    }
    std::printf("vexa-testserver listening on %s\n", server.url().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    std::printf("vexa-testserver stopped (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
