// The parts every sub-command of `vexa` shares: option tables and their
// usage text, the connection options, connecting, and failure reporting.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vexa/vexa.h"

namespace vexacli {

// Exit statuses of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A failure that ends the sub-command with status 1; the text is printed
// after "vexa <command>: ".
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A command-line mistake: status 2, with a pointer to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One option of a sub-command. Options are written with one or two leading
// dashes (-queue or --queue).
struct Option {
    const char* name;   // without dashes
    const char* value;  // the value's placeholder in the usage text; null for a flag
    const char* help;   // one line
};

// A sub-command's options as read from its command line.
class Args {
public:
    // Reads argv[first..argc) against the options; "--" ends the options.
    // Secret values (-password, -ssl_password) are overwritten in argv once
    // copied so that they no longer show in the process list.
    Args(int argc, char** argv, int first, const std::vector<Option>& options);

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    // The last value given for the option, or `fallback`.
    std::string get(const std::string& name, const std::string& fallback = "") const;
    // Every value given for a repeatable option, in order.
    std::vector<std::string> all(const std::string& name) const;
    int64_t integer(const std::string& name, int64_t fallback, int64_t low, int64_t high) const;
    double number(const std::string& name, double fallback, double low, double high) const;
    const std::vector<std::string>& positional() const { return positional_; }
    bool help() const { return help_; }

private:
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
    bool help_ = false;
};

// The options that every sub-command takes for its connection.
const std::vector<Option>& connectionOptions();
// A sub-command's options followed by the connection options.
std::vector<Option> withConnectionOptions(std::vector<Option> own);

// Prints the usage text of a sub-command on standard output.
void printUsage(const char* command, const char* synopsis, const char* description,
                const std::vector<Option>& own);

// Destinations are written "NAME" or "queue:NAME" for a queue and
// "topic:NAME" for a topic.
struct DestinationName {
    int type = VEXA_DESTINATION_QUEUE;
    std::string name;
    std::string text() const { return (type == VEXA_DESTINATION_TOPIC ? "topic:" : "queue:") + name; }
};
DestinationName parseDestinationName(const std::string& text);
// The destination of -queue NAME or -topic NAME (exactly one of them is required).
DestinationName destinationOption(const Args& args);

// Turns a failed status into a Failure naming what was being done.
void check(vexa_status status, const std::string& doing);
// The library's text for the last failure on this thread, when it has one.
std::string lastErrorText();

// An open connection made from the connection options; closed on destruction.
class Connection {
public:
    explicit Connection(const Args& args);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    vexaConnection handle() const { return connection_; }
    // A session of this connection; the connection closes it.
    vexaSession session(bool transacted, int32_t ackMode);

private:
    vexaConnection connection_ = 0;
};

// Every connection option read and checked once, so that threads that each
// open a connection use the same values (and a prompt is answered once).
void prepareConnection(const Args& args);

// "auto", "client", ... to the acknowledge mode; -1 for "transacted".
int32_t parseAckMode(const std::string& text);
// "persistent", "non_persistent" or "reliable".
int32_t parseDeliveryMode(const std::string& text);
const char* deliveryModeName(int32_t mode);

// Overwrites the passwords kept for connecting; called once no more connections are made.
void forgetSecrets();

}  // namespace vexacli
