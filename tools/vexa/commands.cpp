/*
 * Implements the send, receive, browse, request and reply sub-commands, and the table that gives
 * each sub-command its usage text, options and run function. Each run function first reads and
 * checks its options, so a usage error is raised before anything connects. It then opens a
 * Connection, a session, a destination and a producer, consumer or browser, and loops over the
 * messages. Library failures become exceptions through check. Receive and reply share
 * ReceiveSettings: an optional count and a deadline, and they fail when the count is not reached
 * in time. The small owning structs are declared after the Connection, so their handles are
 * released before it closes.
 */
#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "message.h"

namespace vexacli {

namespace {

using Clock = std::chrono::steady_clock;

// Options shared by the commands that print messages.
const Option kJson = {"json", nullptr, "print each message as one JSON object a line (headers, properties, body)"};
// Both flags are shared by receive, browse and request. Send defines its own -verbose, which
// prints message IDs instead.
const Option kVerbose = {"verbose", nullptr, "print each message whole, in the library's printed form"};

// Chooses one form only, with -json ahead of -verbose, and prints the body alone when neither is
// given.
void printMessage(const Args& args, vexaMsg m) {
    if (args.has("json")) std::printf("%s\n", messageJson(m).c_str());
    else if (args.has("verbose")) vexaMsg_PrintFile(m, stdout);
    else writeBody(m, stdout);
    // Flushing after each message makes output appear as each message arrives even when stdout is
    // a pipe or file.
    std::fflush(stdout);
}

// Owns a destination handle.
struct Destination {
    // Built in the initializer from makeDestination and destroyed in the destructor. Copying is
    // deleted so the handle is never destroyed twice.
    vexaDestination handle;
    explicit Destination(const DestinationName& name) : handle(makeDestination(name)) {}
    ~Destination() { vexaDestination_Destroy(handle); }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
};

// Owns a message.
struct Message {
    // Starts as null so it can be handed as an out-parameter to a receive call. The destructor
    // skips a null pointer, so a timed-out receive leaves nothing to free.
    vexaMsg m = nullptr;
    Message() = default;
    explicit Message(vexaMsg msg) : m(msg) {}
    ~Message() {
        if (m) vexaMsg_Destroy(m);
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

// Milliseconds left before the deadline (at least 1), or 0 for no deadline.
int64_t millisecondsLeft(bool limited, Clock::time_point deadline) {
    // Returns 0 when there is no deadline, and the loops pass that straight to the receive call.
    // Once less than 1 ms remains it returns -1, which the loops treat as time up and stop.
    if (!limited) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? -1 : left;
}

int runSend(const Args& args) {
    DestinationName dn = destinationOption(args);
    MessageSpec spec = readMessageSpec(args);
    Connection connection(args);
    vexaSession session = connection.session(false, VEXA_AUTO_ACKNOWLEDGE);
    Destination destination(dn);
    vexaMsgProducer producer = 0;
    // If check fails it throws, and the destination, session and connection are still released by
    // their destructors.
    check(vexaSession_CreateProducer(session, &producer, destination.handle), "cannot create a producer for " + dn.text());
    size_t sent = 0;
    for (const auto& body : spec.bodies) {
        Message m(buildMessage(spec, body));
        // sent is only raised after a successful send, so the failure text gives how many messages
        // got through. For example, failing on the third body reports "after 2 message(s)".
        check(vexaMsgProducer_SendEx(producer, m.m, spec.deliveryMode, spec.priority, spec.timeToLive),
              "sending to " + dn.text() + " failed after " + std::to_string(sent) + " message(s)");
        ++sent;
        if (args.has("verbose")) {
            // The ID is read after sending. When none is available an empty line is printed, so
            // the output keeps one line per message.
            const char* id = nullptr;
            vexaMsg_GetMessageID(m.m, &id);
            std::printf("%s\n", id != nullptr ? id : "");
        }
    }
    std::fflush(stdout);
    return kExitOk;
}

struct ReceiveSettings {
    // A count of 0 means no limit. When count is above 0, the run fails if fewer messages arrived.
    int64_t count = 0;  // 0: no limit
    bool limited = false;
    Clock::time_point deadline;
    double seconds = 0;
};

ReceiveSettings receiveSettings(const Args& args) {
    ReceiveSettings r;
    r.count = args.integer("count", 0, 0, INT64_MAX);
    if (args.has("timeout")) {
        r.limited = true;
        // Accepts 0.001 to 1e9 seconds. The deadline is fixed here, before connecting, so
        // connection time counts against it. For example, 1.5 gives a deadline 1500000 µs from
        // now.
        r.seconds = args.number("timeout", 0, 0.001, 1e9);
        r.deadline = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(r.seconds * 1e6));
    }
    return r;
}

int runReceive(const Args& args) {
    DestinationName dn = destinationOption(args);
    int32_t ack = parseAckMode(args.get("ack", "auto"));
    std::string durable = args.get("durable");
    // -durable is checked against the destination kind before connecting. Only a topic can have a
    // durable subscription.
    if (args.has("durable") && dn.type != VEXA_DESTINATION_TOPIC) throw UsageError("-durable needs -topic");
    if (args.has("durable") && durable.empty()) throw UsageError("a durable name is empty");
    ReceiveSettings limits = receiveSettings(args);
    std::string selector = args.get("selector");
    Connection connection(args);
    // parseAckMode gives -1 for "transacted", so a negative ack asks for a transacted session.
    vexaSession session = connection.session(ack < 0, ack);
    Destination destination(dn);
    vexaMsgConsumer consumer = 0;
    // Without -selector the library receives null rather than an empty selector string.
    const char* sel = args.has("selector") ? selector.c_str() : nullptr;
    vexa_bool noLocal = args.has("nolocal") ? VEXA_TRUE : VEXA_FALSE;
    if (args.has("durable"))
        check(vexaSession_CreateDurableSubscriber(session, &consumer, destination.handle, durable.c_str(), sel, noLocal),
              "cannot subscribe to " + dn.text() + " as " + durable);
    else
        check(vexaSession_CreateConsumer(session, &consumer, destination.handle, sel, noLocal),
              "cannot receive from " + dn.text());
    int64_t received = 0;
    while (limits.count == 0 || received < limits.count) {
        int64_t wait = millisecondsLeft(limits.limited, limits.deadline);
        // The deadline has passed, so the loop stops without another receive. The count check
        // below then decides the exit status.
        if (wait < 0) break;
        Message m;
        vexa_status s = vexaMsgConsumer_ReceiveTimeout(consumer, &m.m, wait);
        if (s == VEXA_TIMEOUT) break;
        check(s, "receiving from " + dn.text());
        // A successful receive with no message is not counted, and the loop waits again.
        if (m.m == nullptr) continue;
        printMessage(args, m.m);
        // In the client modes, each message is acknowledged only after it has been printed.
        if (ack == VEXA_CLIENT_ACKNOWLEDGE || ack == VEXA_EXPLICIT_CLIENT_ACKNOWLEDGE ||
            ack == VEXA_EXPLICIT_CLIENT_DUPS_OK_ACKNOWLEDGE)
            check(vexaMsg_Acknowledge(m.m), "acknowledging a message");
        // Transacted sessions commit after each message, so each printed message is settled one at
        // a time.
        if (ack < 0) check(vexaSession_Commit(session), "committing the session");
        ++received;
    }
    // Example: with -count 5 -timeout 2 and 3 messages received, this fails with "received 3 of 5
    // message(s) within 2 s" and exit status 1.
    if (limits.count > 0 && received < limits.count) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", limits.seconds);
        throw Failure("received " + std::to_string(received) + " of " + std::to_string(limits.count) +
                      " message(s) within " + seconds + " s");
    }
    return kExitOk;
}

int runBrowse(const Args& args) {
    // Checked first because destinationOption would accept -topic.
    if (args.has("topic")) throw UsageError("only queues can be browsed");
    DestinationName dn = destinationOption(args);
    int64_t count = args.integer("count", 0, 0, INT64_MAX);
    std::string selector = args.get("selector");
    Connection connection(args);
    vexaSession session = connection.session(false, VEXA_AUTO_ACKNOWLEDGE);
    Destination destination(dn);
    vexaQueueBrowser browser = 0;
    check(vexaSession_CreateBrowser(session, &browser, destination.handle,
                                    args.has("selector") ? selector.c_str() : nullptr),
          "cannot browse " + dn.text());
    int64_t shown = 0;
    while (count == 0 || shown < count) {
        Message m;
        vexa_status s = vexaQueueBrowser_GetNext(browser, &m.m);
        // NOT_FOUND marks the end of the queue. A null message also ends browsing, whereas receive
        // would wait again.
        if (s == VEXA_NOT_FOUND) break;
        check(s, "browsing " + dn.text());
        if (m.m == nullptr) break;
        printMessage(args, m.m);
        ++shown;
    }
    // The browser is closed explicitly before the connection goes, and the queue is left as it
    // was.
    vexaQueueBrowser_Close(browser);
    return kExitOk;
}

int runRequest(const Args& args) {
    DestinationName dn = destinationOption(args);
    // Each request gets the temporary queue as its reply-to, so a -replyto given by the user is
    // refused.
    if (args.has("replyto")) throw UsageError("request sets the reply-to destination itself");
    MessageSpec spec = readMessageSpec(args);
    // Defaults to 10 seconds for each reply, which is 10000 ms in the receive call below.
    double seconds = args.number("timeout", 10, 0.001, 1e9);
    Connection connection(args);
    vexaSession session = connection.session(false, VEXA_AUTO_ACKNOWLEDGE);
    Destination destination(dn);
    vexaTemporaryQueue replies = 0;
    check(vexaSession_CreateTemporaryQueue(session, &replies), "cannot create a temporary queue for the reply");
    vexaMsgConsumer consumer = 0;
    // The consumer on the temporary queue exists before any request is sent, so it is already in
    // place when a reply arrives.
    check(vexaSession_CreateConsumer(session, &consumer, replies, nullptr, VEXA_FALSE),
          "cannot receive from the temporary queue");
    vexaMsgProducer producer = 0;
    check(vexaSession_CreateProducer(session, &producer, destination.handle), "cannot create a producer for " + dn.text());
    for (const auto& body : spec.bodies) {
        Message request(buildMessage(spec, body));
        check(vexaMsg_SetReplyTo(request.m, replies), "setting the reply-to destination");
        check(vexaMsgProducer_SendEx(producer, request.m, spec.deliveryMode, spec.priority, spec.timeToLive),
              "sending the request to " + dn.text());
        Message reply;
        // Requests are sent and answered one at a time. Each reply is awaited before the next body
        // is sent.
        vexa_status s = vexaMsgConsumer_ReceiveTimeout(consumer, &reply.m, static_cast<int64_t>(seconds * 1000) + 0);
        if (s == VEXA_TIMEOUT) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", seconds);
            throw Failure(std::string("no reply within ") + text + " s");
        }
        check(s, "waiting for the reply");
        printMessage(args, reply.m);
    }
    // The consumer is closed before its temporary queue is deleted. This runs only when every
    // reply came in.
    vexaMsgConsumer_Close(consumer);
    vexaSession_DeleteTemporaryQueue(session, replies);
    return kExitOk;
}

// The answer to one request: the fixed text, or a copy of the request.
vexaMsg answerFor(const Args& args, vexaMsg request) {
    vexaMsg answer = nullptr;
    // With -text the reply is a new text message. Otherwise it is a copy of the request, made
    // writeable so its correlation ID can be set.
    if (args.has("text")) {
        check(vexaTextMsg_Create(&answer), "creating the reply");
        check(vexaTextMsg_SetText(answer, args.get("text").c_str()), "setting the reply text");
    } else {
        check(vexaMsg_CreateCopy(request, &answer), "copying the request");
        vexaMsg_MakeWriteable(answer);
    }
    const char* correlation = nullptr;
    vexaMsg_GetCorrelationID(request, &correlation);
    // With no correlation ID on the request, its message ID is used instead. If neither exists,
    // the answer carries no correlation ID.
    if (correlation == nullptr) vexaMsg_GetMessageID(request, &correlation);
    if (correlation != nullptr) {
        vexa_status s = vexaMsg_SetCorrelationID(answer, correlation);
        if (s != VEXA_OK) {
            // The answer is not yet owned by a Message, so it is destroyed here before check
            // throws.
            vexaMsg_Destroy(answer);
            check(s, "setting the correlation ID of the reply");
        }
    }
    return answer;
}

int runReply(const Args& args) {
    DestinationName dn = destinationOption(args);
    // -echo is already the default, so the flag only serves to be stated. Giving it with -text is
    // a usage error.
    if (args.has("text") && args.has("echo")) throw UsageError("give -text or -echo, not both");
    ReceiveSettings limits = receiveSettings(args);
    int32_t delivery = parseDeliveryMode(args.get("delivery", "non_persistent"));
    std::string selector = args.get("selector");
    Connection connection(args);
    vexaSession session = connection.session(false, VEXA_AUTO_ACKNOWLEDGE);
    Destination destination(dn);
    vexaMsgConsumer consumer = 0;
    check(vexaSession_CreateConsumer(session, &consumer, destination.handle,
                                     args.has("selector") ? selector.c_str() : nullptr, VEXA_FALSE),
          "cannot receive from " + dn.text());
    vexaMsgProducer producer = 0;
    // The producer has no destination. Each reply is sent to the request's own reply-to through
    // SendToDestinationEx.
    check(vexaSession_CreateProducer(session, &producer, 0), "cannot create a producer");
    int64_t answered = 0;
    while (limits.count == 0 || answered < limits.count) {
        int64_t wait = millisecondsLeft(limits.limited, limits.deadline);
        if (wait < 0) break;
        Message request;
        vexa_status s = vexaMsgConsumer_ReceiveTimeout(consumer, &request.m, wait);
        if (s == VEXA_TIMEOUT) break;
        check(s, "receiving from " + dn.text());
        if (request.m == nullptr) continue;
        // By default nothing is printed for a request. Printing only happens with -json or
        // -verbose.
        if (args.has("json") || args.has("verbose")) printMessage(args, request.m);
        vexaDestination replyTo = 0;
        if (vexaMsg_GetReplyTo(request.m, &replyTo) != VEXA_OK || replyTo == 0) {
            std::fprintf(stderr, "vexa reply: a message without a reply-to destination is not answered\n");
            // Requests without a reply-to are reported on stderr and skipped. They do not count
            // toward -count.
            continue;
        }
        Message answer(answerFor(args, request.m));
        // The reply keeps the request's priority. 4 remains if the request's priority cannot be
        // read. The time to live of 0 is passed as is.
        int32_t priority = 4;
        vexaMsg_GetPriority(request.m, &priority);
        check(vexaMsgProducer_SendToDestinationEx(producer, replyTo, answer.m, delivery, priority, 0),
              "sending the reply to " + destinationText(replyTo));
        ++answered;
    }
    // Same rule as receive. For example, -count 2 -timeout 5 with one answer fails with "answered
    // 1 of 2 request(s) within 5 s".
    if (limits.count > 0 && answered < limits.count) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", limits.seconds);
        throw Failure("answered " + std::to_string(answered) + " of " + std::to_string(limits.count) +
                      " request(s) within " + seconds + " s");
    }
    return kExitOk;
}

// Both send and request start from the message options. For request, -replyto is removed, and
// -timeout, -json and -verbose are added. For send, -verbose instead prints the ID of each message
// sent.
std::vector<Option> sendOptions(bool request) {
    std::vector<Option> o = messageOptions();
    if (request) {
        o.erase(std::remove_if(o.begin(), o.end(), [](const Option& x) { return std::string(x.name) == "replyto"; }),
                o.end());
        o.push_back({"timeout", "SECONDS", "how long to wait for each reply (default 10)"});
        o.push_back(kJson);
        o.push_back(kVerbose);
    } else {
        o.push_back({"verbose", nullptr, "print the message ID of each message sent"});
    }
    return o;
}

}  // namespace

// Built on the first call and kept for the whole program. sendOptions and benchOptions run only at
// that point.
const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"send", "-queue NAME|-topic NAME [options] [TEXT]...", "send messages to a queue or topic",
         "Sends each TEXT as one message; without TEXT the body is read from -file or standard\n"
         "input (one message, or one per line with -lines). A map body is a JSON object.",
         sendOptions(false), runSend},
        {"receive", "-queue NAME|-topic NAME [options]", "receive messages from a queue, topic or durable subscription",
         "Receives messages and prints their bodies (a text as it is, bytes raw, a map as JSON),\n"
         "or whole messages with -json. Without -count and -timeout it runs until interrupted;\n"
         "it fails when -count messages did not come within -timeout.",
         {{"queue", "NAME", "receive from this queue"},
          {"topic", "NAME", "receive from this topic"},
          {"durable", "NAME", "receive through this durable subscription of the topic"},
          {"selector", "SELECTOR", "only messages that match the selector"},
          {"nolocal", nullptr, "not the messages of this connection (topics)"},
          {"count", "N", "stop after N messages"},
          {"timeout", "SECONDS", "stop after this time"},
          {"ack", "MODE", "auto (default), client, dups_ok, no, explicit, explicit_dups_ok or transacted"},
          kJson,
          kVerbose},
         runReceive},
        {"browse", "-queue NAME [options]", "show the messages on a queue without taking them",
         "Prints the messages waiting on a queue, in the order they would be received; the\n"
         "queue is left as it was.",
         {{"queue", "NAME", "the queue to browse"},
          {"selector", "SELECTOR", "only messages that match the selector"},
          {"count", "N", "at most N messages"},
          kJson,
          kVerbose},
         runBrowse},
        {"request", "-queue NAME|-topic NAME [options] [TEXT]...", "send a request and wait for its reply",
         "Sends each message with a temporary queue as its reply-to destination and prints the\n"
         "reply that comes back there; fails when none comes within -timeout.",
         sendOptions(true), runRequest},
        {"reply", "-queue NAME|-topic NAME [options]", "answer requests with a fixed text or by echoing them",
         "Answers each request with -text, or with a copy of the request (the default),\n"
         "sent to the request's reply-to destination with its correlation ID (else its\n"
         "message ID) as correlation ID.",
         {{"queue", "NAME", "take requests from this queue"},
          {"topic", "NAME", "take requests from this topic"},
          {"selector", "SELECTOR", "only requests that match the selector"},
          {"text", "TEXT", "answer with this text"},
          {"echo", nullptr, "answer with a copy of the request (the default)"},
          {"count", "N", "stop after N requests"},
          {"timeout", "SECONDS", "stop after this time"},
          {"delivery", "MODE", "delivery mode of the replies: non_persistent (default), persistent, reliable"},
          {"json", nullptr, "print each request as one JSON object a line"},
          {"verbose", nullptr, "print each request whole"}},
         runReply},
        {"bench", "[options]", "measure throughput and end-to-end latency",
         "Runs producers and consumers against a queue or topic and reports messages/s, MB/s and\n"
         "the end-to-end latency of the messages (from a time stamp in each). Every message is\n"
         "accounted for: a loss or a duplicate is reported and makes the exit status 1.",
         benchOptions(), runBench},
    };
    // Callers get a reference to this one list, which is never copied or rebuilt.
    return list;
}

}  // namespace vexacli
