// vexa-testserver: an in-memory server speaking the client's protocol, embedded
// in-process by tests (ephemeral loopback port) and wrapped by a small main.
//
// This header is the test-only control API: start and stop a server, manage
// its users, inject faults and inspect the frames it received. Everything here
// is thread-safe; any thread may call it while clients are connected.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexts {

// Typed value codes on the wire (the same codes the library's fields use).
enum class Type : uint8_t {
    Null = 0, Boolean = 1, Byte = 2, Char = 3, Short = 4, Int = 5, Long = 6, Float = 7, Double = 8,
    String = 9, Bytes = 10, Map = 11, ShortArray = 12, IntArray = 13, LongArray = 14, FloatArray = 15,
    DoubleArray = 16, VarLong = 17, Stream = 18,
};

// One typed property value. Integral types (Boolean..Long, VarLong) keep their
// value in `i`, Float and Double in `d`; String keeps the text, Bytes the
// bytes, and Map, Stream and the arrays their encoded payload, in `s`.
struct Value {
    Type type = Type::Null;
    int64_t i = 0;
    double d = 0;
    std::string s;

    static Value null() { return {}; }
    static Value boolean(bool v) { return {Type::Boolean, v ? 1 : 0, 0, {}}; }
    static Value byte(int8_t v) { return {Type::Byte, v, 0, {}}; }
    static Value shortv(int16_t v) { return {Type::Short, v, 0, {}}; }
    static Value intv(int32_t v) { return {Type::Int, v, 0, {}}; }
    static Value longv(int64_t v) { return {Type::Long, v, 0, {}}; }
    static Value doublev(double v) { return {Type::Double, 0, v, {}}; }
    static Value string(std::string v) { return {Type::String, 0, 0, std::move(v)}; }
    static Value bytes(std::string v) { return {Type::Bytes, 0, 0, std::move(v)}; }

    bool integral() const { return (type >= Type::Boolean && type <= Type::Long) || type == Type::VarLong; }
    bool operator==(const Value&) const = default;
    std::string toString() const;
};

// Named values. Lookups are by name (the wire order is only kept for
// display); setting an existing name replaces it in place.
class Props {
public:
    void set(std::string name, Value value);
    bool remove(std::string_view name);
    const Value* find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // The value of an integral property (Boolean, Byte, Char, Short, Int, Long).
    std::optional<int64_t> integer(std::string_view name) const;
    // The text of a String property.
    std::optional<std::string> text(std::string_view name) const;
    // The type of a property, or nullopt when absent.
    std::optional<Type> typeOf(std::string_view name) const;
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }
    // "{name=type:value, ...}" in wire order.
    std::string toString() const;

private:
    std::vector<std::pair<std::string, Value>> entries_;
};

// Identifies one accepted socket of one server; 0 addresses all of them.
using LinkId = int64_t;
inline constexpr LinkId kAllLinks = 0;

// One frame the server read from a client.
struct ReceivedFrame {
    static constexpr int kPing = -1;          // a header-only frame
    static constexpr int kFlowResponse = 31;  // the 9-byte flow-control answer

    LinkId link = 0;
    int64_t conid = 0;  // the link's connection ID once logged in
    int kind = 0;       // message kind byte, kPing, or kFlowResponse
    int32_t requestId = 0;
    bool hasProps = false;  // a properties section was present
    Props props;
    std::vector<uint8_t> headers;  // content of the headers section (data messages)
    std::vector<uint8_t> body;     // content of the body section
    std::vector<uint8_t> raw;      // the whole frame, header included
    bool malformed = false;        // sections could not be parsed
    std::chrono::steady_clock::time_point at;
};

// What a server does with requests of one kind (see TestServer::setReplyRule).
struct ReplyRule {
    enum class Action {
        Normal,    // reply as usual
        Delay,     // reply as usual after delayMs
        Withhold,  // never reply
        Fail,      // reply 11 with err (and desc when set)
        Drop,      // close the socket instead of replying
        WrongKind, // reply with kind `kind` instead of 10
        Custom,    // reply 10 with exactly `props` (bare success when empty)
    };
    Action action = Action::Normal;
    int delayMs = 0;
    int err = 0;
    std::optional<std::string> desc;
    int kind = 12;
    Props props;
    bool once = false;  // the rule applies to the next such request only
};

// Facts about one accepted socket.
struct LinkInfo {
    LinkId id = 0;
    int64_t conid = 0;  // 0 until logged in
    std::string user;
    std::string clientId;
    bool handshakeDone = false;
    bool loggedIn = false;
    bool open = false;
};

// A message a test injects into a delivery (see TestServer::deliverTo).
struct InjectedMessage {
    std::string text = "injected";  // a text message with this body
    int priority = 4;
    int deliveryMode = 2;
    int64_t expiration = 0;  // absolute, milliseconds since the epoch; 0 never
    std::string messageId;   // empty: none
    std::string dest = "q";  // JMSDestination
    int destType = 1;
    int deliveryCount = 0;   // earlier deliveries (tag 64 when positive)
    int32_t requestId = 0;   // positive: a credit request; negative: a no-prefetch activation
    uint64_t seq = 0;        // sequence id; 0 takes the next one
};

// What the broker knows of one consumer.
struct ConsumerInfo {
    int64_t id = 0, sessid = 0, conid = 0;
    std::string dest;
    int destType = 1;
    std::string durable;       // durable name, empty otherwise
    bool noLocal = false;
    std::string selector;      // "selector" as received
    std::string selbytes;      // "selbytes" as received
    bool active = false;       // delivery started
    bool noPrefetch = false;
    int64_t inFlight = 0;      // deliveries not yet credited
    int64_t unacknowledged = 0;
};

// State shared by every server that serves it: users, logical connections,
// sessions, temporary destinations. Two servers given the same broker behave
// as one fault-tolerant pair.
class Broker;
std::shared_ptr<Broker> makeBroker();
// Adds a prepared distributed transaction to a broker (see
// TestServer::addPreparedTransaction); the program's configuration file fills
// it through "transaction" lines.
bool addPreparedTransaction(Broker& broker, int32_t formatId, const std::string& gtrid, const std::string& bqual,
                            char state = 'P');

// The SSL listener: the same protocol over TLS on a second port.
struct SslOptions {
    uint16_t port = 0;         // 0 picks a free port
    std::string certFile;      // the server certificate in PEM, optionally followed by its issuers
    std::string keyFile;       // its private key in PEM (empty: taken from certFile)
    std::string keyPassword;   // for an encrypted key
    std::string caFile;        // PEM issuers that client certificates are checked against
    bool requireClientCert = false;
    std::string ciphers;       // cipher list for TLS 1.2 and below; empty: OpenSSL's default
    bool tls12Only = false;    // no TLS 1.3 (new keys come by renegotiation, not key update)
    bool allowDropAfterAuth = false;  // "sau": a link may go on in plain TCP after its login
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;        // 0 picks a free port
    bool tcp2 = false;        // no client hello (tcp2 URLs)
    int protocolLevel = 3;    // second word of the server hello
    int32_t helloFirst = 0;   // first word of the server hello
    int32_t handshakeT = 3000;  // third word; the client must answer 2*T/3
    int heartbeatSeconds = 0;   // "shbc"; 0 sends no heartbeats
    int clientTimeoutSeconds = 0;  // "ctms"; 0 means 3 x heartbeatSeconds
    std::string version = "8.6.0";
    int16_t major = 8, minor = 6, update = 0, build = 1;
    bool allowAnonymous = true;  // accept logins without a user name
    bool log = false;            // one line on stderr for every frame read
    bool recordFrames = true;    // keep every frame read for frames() (off for benchmarks)
    int dropEvery = 0;           // > 0: every Nth message sent to a queue or topic is accepted, then lost
    std::shared_ptr<Broker> broker;  // null makes a private one
    std::optional<SslOptions> ssl;   // also listen for SSL links
    // Reads the broker's state from this file at start (when it exists), and
    // writes the whole state to it after every request served and every link
    // that ends, before the reply leaves (see shared_state.h): another process
    // can take over from it. Empty: no file.
    std::string stateFile;
};

class TestServer {
public:
    explicit TestServer(ServerOptions options = {});
    ~TestServer();  // stops the server
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds and listens; throws std::runtime_error when that fails.
    void start();
    // Closes the listener and every link and joins all threads. Idempotent.
    void stop();
    bool running() const;
    uint16_t port() const;
    std::string url() const;  // "tcp://127.0.0.1:<port>" ("tcp2://..." in tcp2 mode)
    // The SSL listener's port and "ssl://<host>:<port>" (0 and empty without one).
    uint16_t sslPort() const;
    std::string sslUrl(const std::string& host = "localhost") const;
    std::shared_ptr<Broker> broker() const;

    // --- users (kept in the broker) ---
    void addUser(const std::string& name, const std::string& password);
    void removeUser(const std::string& name);

    // --- links ---
    std::vector<LinkInfo> links() const;
    // Waits until at least `count` links are logged in (true) or the timeout passes.
    bool waitLoggedIn(size_t count, std::chrono::milliseconds timeout) const;
    // Closes the socket(s) at once (shutdown both ways).
    void drop(LinkId link = kAllLinks);
    // SSL links: new session keys now, from the server's side. Returns how
    // many links were asked.
    size_t renegotiateSsl(LinkId link = kAllLinks);
    // SSL links: renegotiations (or key updates) the server has started, in total.
    int sslRenegotiations() const;
    // SSL links that went on in plain TCP after their login, in total.
    int sslDrops() const;

    // --- faults ---
    // Stops or resumes heartbeat pings; sockets stay open.
    void setHeartbeats(bool on);
    // The next login is answered 11 with this err (and desc when given).
    void refuseNextLogin(int err, std::optional<std::string> desc = std::nullopt);
    // Leaves a field out of every login reply (e.g. "conid") until cleared.
    void omitLoginField(const std::string& name);
    // Adds or overrides a login reply field (e.g. "pit", "conns", "svrutc").
    void setLoginField(const std::string& name, Value value);
    // Milliseconds added to the server clock in "svrutc".
    void setClockSkew(int64_t ms);
    void clearLoginOverrides();
    // Rules per request kind; clearReplyRules() restores normal replies.
    void setReplyRule(int kind, ReplyRule rule);
    void clearReplyRules();
    // Accept TCP but never send the hello (and read nothing).
    void setSilent(bool silent);
    // Wait this long before sending the hello.
    void setHelloDelay(std::chrono::milliseconds delay);

    // --- frames sent on demand (to one link or all logged-in ones) ---
    void sendPing(LinkId link = kAllLinks);
    void sendBadMagic(LinkId link = kAllLinks);
    // A frame header announcing `length` bytes that never come.
    void sendAbsurdLength(uint32_t length = 0xFFFFFFF0u, LinkId link = kAllLinks);
    // Kind 30; the client must answer with the 9-byte flow response.
    void sendFlowControlRequest(LinkId link = kAllLinks);
    // Kind 88 with the short "ctrc".
    void sendAsyncTrace(int16_t level, LinkId link = kAllLinks);
    // Any control frame: kind, request ID and a properties section when non-empty.
    void sendFrame(int kind, int32_t requestId, const Props& props, LinkId link = kAllLinks);
    // Any bytes; with a chunk size, written in pieces of that size with `pause` between them.
    void sendRaw(const std::vector<uint8_t>& bytes, LinkId link = kAllLinks, size_t chunk = 0,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(0));

    // --- broker ---
    // Deliveries in flight to one consumer before it must return credit; a
    // delivery carries a positive request ID (a credit request) once half of
    // it is used. 0 lifts the limit. Default 1000.
    void setConsumerWindow(int64_t messages);
    // Queue receivers created from now on get "nopre" and "newnopre": one
    // message per start-delivery request (27), carrying its negative "cactid".
    void setNoPrefetchQueues(bool on);
    // At most this many sequence ids in one browser reply's "seqs" (default 100).
    void setBrowserPage(size_t ids);
    // The next `count` commits fail with `err` (and roll back: messages come back redelivered).
    void failNextCommits(int count, int err = 107);
    // Sends messages to a consumer as the broker would (counted as unacknowledged);
    // false when the consumer is unknown or its connection has no link.
    bool deliverTo(int64_t consumerId, const std::vector<InjectedMessage>& messages);
    // Sends one delivery frame listing any consumer IDs (unknown or closed ones
    // too) on one link, outside the broker's bookkeeping.
    void sendDelivery(LinkId link, const std::vector<int64_t>& consumerIds, const InjectedMessage& message);
    // A prepared distributed transaction for the admin commands to list, commit
    // and roll back (the client side has no XA): false when the identifier does
    // not fit (the two parts hold at most 128 bytes together).
    bool addPreparedTransaction(int32_t formatId, const std::string& gtrid, const std::string& bqual,
                                char state = 'P');
    size_t preparedTransactions() const;
    // Messages waiting on a queue (not yet delivered), and those delivered and unacknowledged.
    int64_t queueDepth(const std::string& queue) const;
    int64_t unacknowledged(const std::string& queue) const;
    // Messages a durable subscription holds while its subscriber is away; -1 when it does not exist.
    int64_t durableDepth(const std::string& clientId, const std::string& name) const;
    std::vector<ConsumerInfo> consumers() const;
    // A waiting receive-no-wait reply (kind 29) is delayed with setReplyRule(29, {Delay, ms}).

    // --- inspection ---
    std::vector<ReceivedFrame> frames() const;
    void clearFrames();
    // The first logged frame matching `match` (waiting up to `timeout` for it).
    std::optional<ReceivedFrame> waitFrame(const std::function<bool(const ReceivedFrame&)>& match,
                                           std::chrono::milliseconds timeout) const;
    std::optional<ReceivedFrame> waitKind(int kind, std::chrono::milliseconds timeout) const;
    // Exact 9-byte flow responses received; malformed ones are not counted.
    size_t flowResponses() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexts
