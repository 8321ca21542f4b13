/*
 * Parses command lines into Args, prints usage, turns destination and mode names into library
 * values, and opens connections to the server. prepareConnection settles the server, user,
 * passwords and SSL parameters once, into a single file-level Prepared guarded by a mutex. Each
 * Connection calls it first, then builds a factory from those settings, so every connection of a
 * run uses the same credentials. check turns a failing status into a Failure carrying the status
 * text and the library's last error. forgetSecrets wipes the stored passwords and destroys the SSL
 * parameters, so it belongs after the last connection has been made.
 */
#include "cli.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vexacli {

namespace {

// Added after a command's own options by withConnectionOptions, and printed separately by
// printUsage.
const std::vector<Option> kConnectionOptions = {
    {"server", "URL", "server URL (default: $VEXA_SERVER, else the local server)"},
    {"user", "NAME", "user name (default: $VEXA_USER, else none)"},
    {"password", "PASSWORD", "password (default: $VEXA_PASSWORD, else none)"},
    {"ask-password", nullptr, "read the password from the terminal without echo"},
    {"clientid", "ID", "client ID of the connection"},
    {"ssl_trusted", "FILE", "trusted certificate(s); may be repeated (without it any server is trusted)"},
    {"ssl_issuer", "FILE", "extra issuer certificate(s) of the client identity; may be repeated"},
    {"ssl_identity", "FILE", "client certificate, optionally with issuers and private key"},
    {"ssl_key", "FILE", "private key of the client identity"},
    {"ssl_password", "PASSWORD", "password of the private key or PKCS#12 file"},
    {"ssl_hostname", "NAME", "host name expected in the server certificate"},
    {"ssl_noverifyhost", nullptr, "do not verify the server certificate"},
    {"ssl_noverifyhostname", nullptr, "do not check the host name against the certificate"},
    {"ssl_trace", nullptr, "show loaded certificates and those the server sends"},
    {"ssl_debug_trace", nullptr, "show additional SSL tracing"},
};

// The values of these options are blanked in argv as soon as they are copied.
bool isSecret(const std::string& name) { return name == "password" || name == "ssl_password"; }

// Overwrites a secret so that it is gone from memory that outlives its use.
void wipe(std::string& secret) {
    // Writing through a volatile pointer keeps the compiler from dropping these writes to memory
    // that is about to be cleared.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
    secret.clear();
}

// What prepareConnection settled, shared by every connection of the run.
struct Prepared {
    // Set when preparation ends, so later calls to prepareConnection return at once.
    bool done = false;
    std::string server, user, clientId, password, pkPassword;
    bool havePassword = false;
    bool prompted = false;
    // Stays 0 unless the server URL starts with "ssl".
    vexaSSLParams ssl = 0;
};
Prepared prepared;
std::mutex preparedMu;

// Reads one line from the terminal with echo off; false when there is no terminal.
bool readSecret(const char* prompt, std::string* out) {
    // Opens the terminal itself, so a prompt still works when standard input is redirected.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (::write(fd, prompt, std::strlen(prompt)) < 0) {
        ::close(fd);
        return false;
    }
    termios saved{};
    // Echo is turned off only if the terminal settings could be read, and then they are restored
    // exactly as they were.
    bool restore = ::tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line;
    char c = 0;
    bool ok = false;
    // Reads one byte at a time and retries after a signal. End of file or an error before a
    // newline leaves ok false, and *out is not changed.
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            ok = true;
            break;
        }
        line += c;
    }
    if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so a newline is written to move the cursor on.
    if (::write(fd, "\n", 1) < 0) ok = false;
    ::close(fd);
    // Drops a trailing carriage return from a terminal that sends CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ok) *out = line;
    wipe(line);
    return ok;
}

// A variable that is set but empty returns the empty string, not the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : fallback;
}

}  // namespace

// A word counts as positional if it does not start with '-', is a lone "-", or comes after "--".
// Options may be written as -name or --name. A flag stores an empty value, and an option with a
// value takes the next word. Repeated options accumulate. A secret is zeroed in argv once it has
// been copied.
Args::Args(int argc, char** argv, int first, const std::vector<Option>& options) {
    bool optionsEnd = false;
    for (int i = first; i < argc; ++i) {
        std::string word = argv[i];
        if (optionsEnd || word.size() < 2 || word[0] != '-') {
            positional_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name = word.substr(word[1] == '-' ? 2 : 1);
        if (name == "help" || name == "h" || name == "?") {
            help_ = true;
            continue;
        }
        const Option* option = nullptr;
        for (const auto& o : options)
            if (name == o.name) option = &o;
        if (option == nullptr) throw UsageError("unknown option '" + word + "'");
        if (option->value == nullptr) {
            values_[name].emplace_back();
            continue;
        }
        if (i + 1 >= argc) throw UsageError("option '" + word + "' needs a value (" + option->value + ")");
        values_[name].emplace_back(argv[++i]);
        if (isSecret(name)) std::memset(argv[i], 0, std::strlen(argv[i]));
    }
}

// With repeated options the last one wins: -size 10 -size 20 gives "20".
std::string Args::get(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second.back();
}

// Every value in the order given, for the repeatable options such as -ssl_trusted.
std::vector<std::string> Args::all(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

// The whole text must be a base-10 number within the range, limits included. "12k" fails the end
// check, and overflow sets errno.
int64_t Args::integer(const std::string& name, int64_t fallback, int64_t low, int64_t high) const {
    if (!has(name)) return fallback;
    std::string text = get(name);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
        throw UsageError("-" + name + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    return v;
}

// Like integer, but also refuses inf and nan through isfinite.
double Args::number(const std::string& name, double fallback, double low, double high) const {
    if (!has(name)) return fallback;
    std::string text = get(name);
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        throw UsageError("-" + name + " takes a number from " + range + ", not '" + text + "'");
    }
    return v;
}

const std::vector<Option>& connectionOptions() { return kConnectionOptions; }

std::vector<Option> withConnectionOptions(std::vector<Option> own) {
    own.insert(own.end(), kConnectionOptions.begin(), kConnectionOptions.end());
    return own;
}

// Pads the name column to 26 characters. A longer name puts its help text on the next line,
// indented by 26.
static void printOptions(const std::vector<Option>& options) {
    for (const auto& o : options) {
        std::string left = std::string("  -") + o.name + (o.value ? std::string(" ") + o.value : "");
        if (left.size() < 26) left.resize(26, ' ');
        else left += "\n" + std::string(26, ' ');
        std::printf("%s%s\n", left.c_str(), o.help);
    }
}

void printUsage(const char* command, const char* synopsis, const char* description,
                const std::vector<Option>& own) {
    std::printf("Usage: vexa %s %s\n\n%s\n\nOptions:\n", command, synopsis, description);
    printOptions(own);
    std::printf("  -help                   print this text\n\nConnection options:\n");
    printOptions(kConnectionOptions);
    std::printf("\nExit status: 0 success, 1 failure, 2 command-line mistake.\n");
}

// "topic:a" gives topic "a" and "queue:b" gives "b". Text without a prefix keeps DestinationName's
// default type. A prefix with nothing after it is refused as empty.
DestinationName parseDestinationName(const std::string& text) {
    DestinationName d;
    if (text.rfind("topic:", 0) == 0) {
        d.type = VEXA_DESTINATION_TOPIC;
        d.name = text.substr(6);
    } else if (text.rfind("queue:", 0) == 0) {
        d.name = text.substr(6);
    } else {
        d.name = text;
    }
    if (d.name.empty()) throw UsageError("a destination name is empty");
    return d;
}

DestinationName destinationOption(const Args& args) {
    // Exactly one of the two must be given: both or neither is a usage error.
    if (args.has("queue") == args.has("topic")) throw UsageError("give either -queue NAME or -topic NAME");
    DestinationName d;
    d.type = args.has("topic") ? VEXA_DESTINATION_TOPIC : VEXA_DESTINATION_QUEUE;
    d.name = args.get(args.has("topic") ? "topic" : "queue");
    if (d.name.empty()) throw UsageError("a destination name is empty");
    return d;
}

// Returns an empty string when the library has no error text to give.
std::string lastErrorText() {
    const char* text = nullptr;
    if (vexaErrorContext_GetLastErrorString(0, &text) != VEXA_OK || text == nullptr) return "";
    return text;
}

// Builds "doing: STATUS (detail)". The detail is left out when it is empty or repeats the status
// name.
void check(vexa_status status, const std::string& doing) {
    if (status == VEXA_OK) return;
    const char* name = vexaStatus_GetText(status);
    std::string why = doing + ": " + (name != nullptr ? name : "status " + std::to_string(status));
    std::string detail = lastErrorText();
    if (!detail.empty() && detail != (name != nullptr ? name : "")) why += " (" + detail + ")";
    throw Failure(why);
}

// Option values win over environment variables, which win over empty. -ask-password replaces any
// password already found. Host verification starts off and is turned on by each -ssl_trusted.
// -ssl_noverifyhost is applied after that, so it switches verification off again.
void prepareConnection(const Args& args) {
    std::lock_guard lock(preparedMu);
    if (prepared.done) return;
    Prepared& p = prepared;
    p.server = args.get("server", envOr("VEXA_SERVER", ""));
    p.user = args.get("user", envOr("VEXA_USER", ""));
    p.clientId = args.get("clientid");
    if (args.has("password")) {
        p.password = args.get("password");
        p.havePassword = true;
    } else if (const char* env = std::getenv("VEXA_PASSWORD")) {
        p.password = env;
        p.havePassword = true;
    }
    if (args.has("ask-password")) {
        if (!readSecret("Password: ", &p.password)) throw Failure("cannot read the password: no terminal");
        p.havePassword = p.prompted = true;
    }
    p.pkPassword = args.get("ssl_password");
    if (args.has("ssl_trace")) vexaSSL_SetTrace(VEXA_TRUE);
    if (args.has("ssl_debug_trace")) vexaSSL_SetDebugTrace(VEXA_TRUE);
    // SSL settings matter only for an SSL server URL; other URLs ignore them.
    if (p.server.rfind("ssl", 0) == 0) {
        p.ssl = vexaSSLParams_Create();
        if (p.ssl == 0) throw Failure("cannot create the SSL parameters");
        check(vexaSSLParams_SetVerifyHost(p.ssl, VEXA_FALSE), "SSL parameters");
        for (const auto& file : args.all("ssl_trusted")) {
            check(vexaSSLParams_SetVerifyHost(p.ssl, VEXA_TRUE), "SSL parameters");
            check(vexaSSLParams_AddTrustedCertFile(p.ssl, file.c_str(), 0), "cannot load -ssl_trusted " + file);
        }
        for (const auto& file : args.all("ssl_issuer"))
            check(vexaSSLParams_AddIssuerCertFile(p.ssl, file.c_str(), 0), "cannot load -ssl_issuer " + file);
        if (args.has("ssl_identity"))
            check(vexaSSLParams_SetIdentityFile(p.ssl, args.get("ssl_identity").c_str(), 0),
                  "cannot load -ssl_identity " + args.get("ssl_identity"));
        if (args.has("ssl_key"))
            check(vexaSSLParams_SetPrivateKeyFile(p.ssl, args.get("ssl_key").c_str(), 0),
                  "cannot load -ssl_key " + args.get("ssl_key"));
        if (args.has("ssl_hostname"))
            check(vexaSSLParams_SetExpectedHostName(p.ssl, args.get("ssl_hostname").c_str()), "-ssl_hostname");
        if (args.has("ssl_noverifyhost")) check(vexaSSLParams_SetVerifyHost(p.ssl, VEXA_FALSE), "-ssl_noverifyhost");
        if (args.has("ssl_noverifyhostname"))
            check(vexaSSLParams_SetVerifyHostName(p.ssl, VEXA_FALSE), "-ssl_noverifyhostname");
    }
    p.done = true;
}

// Holds preparedMu through the whole connect, so threads connect one at a time and the single
// password prompt cannot happen twice. FactoryOwner destroys each attempt's factory, including
// when check throws.
Connection::Connection(const Args& args) {
    prepareConnection(args);
    std::lock_guard lock(preparedMu);
    Prepared& p = prepared;
    for (int attempt = 0;; ++attempt) {
        vexaConnectionFactory factory = vexaConnectionFactory_Create();
        if (factory == 0) throw Failure("cannot create a connection factory");
        struct FactoryOwner {
            vexaConnectionFactory f;
            ~FactoryOwner() { vexaConnectionFactory_Destroy(f); }
        } owner{factory};
        if (!p.server.empty()) check(vexaConnectionFactory_SetServerURL(factory, p.server.c_str()), "bad server URL");
        if (!p.clientId.empty()) check(vexaConnectionFactory_SetClientID(factory, p.clientId.c_str()), "bad client ID");
        if (p.ssl != 0) {
            check(vexaConnectionFactory_SetSSLParams(factory, p.ssl), "SSL parameters");
            if (!p.pkPassword.empty())
                check(vexaConnectionFactory_SetPkPassword(factory, p.pkPassword.c_str()), "SSL private key password");
        }
        vexa_status status = vexaConnectionFactory_CreateConnection(
            factory, &connection_, p.user.empty() ? nullptr : p.user.c_str(),
            p.havePassword ? p.password.c_str() : nullptr);
        // A refused login without a password asks for one, once, when a person is there to answer.
        if (status == VEXA_SECURITY_EXCEPTION && !p.havePassword && attempt == 0 && ::isatty(0) &&
            readSecret("Password: ", &p.password)) {
            p.havePassword = p.prompted = true;
            continue;
        }
        std::string where = p.server.empty() ? "the local server" : p.server;
        check(status, "cannot connect to " + where);
        break;
    }
    vexa_status status = vexaConnection_Start(connection_);
    if (status != VEXA_OK) {
        // Closed here because a throwing constructor never reaches the destructor.
        vexaConnection_Close(connection_);
        check(status, "cannot start the connection");
    }
}

Connection::~Connection() {
    if (connection_ != 0) vexaConnection_Close(connection_);
}

// A mode of 0 or less, such as the -1 for transacted, is passed on as auto acknowledge.
vexaSession Connection::session(bool transacted, int32_t ackMode) {
    vexaSession s = 0;
    check(vexaConnection_CreateSession(connection_, &s, transacted ? VEXA_TRUE : VEXA_FALSE,
                                       ackMode > 0 ? ackMode : VEXA_AUTO_ACKNOWLEDGE),
          "cannot create a session");
    return s;
}

// done stays set, so a Connection made after this goes without the password and the SSL
// parameters.
void forgetSecrets() {
    std::lock_guard lock(preparedMu);
    wipe(prepared.password);
    wipe(prepared.pkPassword);
    prepared.havePassword = false;
    if (prepared.ssl != 0) vexaSSLParams_Destroy(prepared.ssl);
    prepared.ssl = 0;
}

int32_t parseAckMode(const std::string& text) {
    if (text == "auto") return VEXA_AUTO_ACKNOWLEDGE;
    if (text == "client") return VEXA_CLIENT_ACKNOWLEDGE;
    if (text == "dups_ok") return VEXA_DUPS_OK_ACKNOWLEDGE;
    if (text == "no") return VEXA_NO_ACKNOWLEDGE;
    if (text == "explicit") return VEXA_EXPLICIT_CLIENT_ACKNOWLEDGE;
    if (text == "explicit_dups_ok") return VEXA_EXPLICIT_CLIENT_DUPS_OK_ACKNOWLEDGE;
    // -1 is returned for transacted; callers test for a negative value.
    if (text == "transacted") return -1;
    throw UsageError("unknown acknowledge mode '" + text +
                     "' (auto, client, dups_ok, no, explicit, explicit_dups_ok, transacted)");
}

int32_t parseDeliveryMode(const std::string& text) {
    if (text == "persistent") return VEXA_PERSISTENT;
    if (text == "non_persistent") return VEXA_NON_PERSISTENT;
    if (text == "reliable") return VEXA_RELIABLE;
    throw UsageError("unknown delivery mode '" + text + "' (persistent, non_persistent, reliable)");
}

// Reverses parseDeliveryMode for the report; any other value prints as "unknown".
const char* deliveryModeName(int32_t mode) {
    switch (mode) {
        case VEXA_PERSISTENT: return "persistent";
        case VEXA_NON_PERSISTENT: return "non_persistent";
        case VEXA_RELIABLE: return "reliable";
        default: return "unknown";
    }
}

}  // namespace vexacli
