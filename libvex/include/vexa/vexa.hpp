/** @file
 * A header-only C++17 wrapper of the C API.
 *
 * Thin by design: every member function calls exactly one C function, and a
 * failing status becomes a vexa::Error carrying the status and the text of the
 * calling thread's error context. The owners (Connection, Session, Producer,
 * Consumer, Browser, Destination, TemporaryQueue, SSLParams, Message) close or
 * destroy what they own when they go out of scope, are movable and not
 * copyable; texts go in as `std::string_view` and times as `std::chrono`
 * durations; listeners are `std::function`s.
 *
 * @code
 * vexa::ErrorContext errors;  // failure texts for this thread
 * vexa::Connection connection("tcp://localhost:7222", "admin", "");
 * vexa::Session session = connection.session();
 * vexa::Destination queue = vexa::Destination::queue("orders");
 * session.producer(queue).send(vexa::Message::text("hello"));
 * vexa::Consumer consumer = session.consumer(queue);
 * connection.start();
 * if (std::optional<vexa::Message> m = consumer.receive(std::chrono::seconds(5)))
 *     std::cout << m->text() << "\n";
 * @endcode
 *
 * The rules of the C API hold unchanged: see vexa/vexa.h for the object model,
 * threading and ownership. Closing a parent closes its children at the
 * server; their C++ owners then only give back their handles.
 */
#ifndef VEXA_VEXA_HPP
#define VEXA_VEXA_HPP

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "vexa/vexa.h"

/// The C++ wrapper of libvex.
namespace vexa {

/// A failed library call: the status it returned and the error context's text.
class Error : public std::runtime_error {
public:
    /// Makes the error of a failed call.
    /// @param status the status the call returned.
    /// @param call the name of the C function that failed.
    /// @param context the text of the calling thread's error context (may be empty).
    Error(vexa_status status, const char* call, std::string context)
        : std::runtime_error(std::string(call) + ": " + vexaStatus_GetText(status) +
                             (context.empty() ? "" : " (" + context + ")")),
          status_(status),
          context_(std::move(context)) {}

    /// The status the call returned.
    vexa_status status() const noexcept { return status_; }
    /// The error context's text: time stamp and explanation, or empty when the
    /// thread has no ErrorContext.
    const std::string& context() const noexcept { return context_; }

private:
    vexa_status status_;
    std::string context_;
};

/// @cond internal
namespace detail {

inline void check(vexa_status status, const char* call) {
    if (status == VEXA_OK) return;
    const char* text = nullptr;
    std::string context;
    if (vexaErrorContext_GetLastErrorString(0, &text) == VEXA_OK && text != nullptr) context = text;
    throw Error(status, call, std::move(context));
}

// A NUL-terminated copy of a view, for the C calls.
inline std::string z(std::string_view text) { return std::string(text); }

inline int64_t millis(std::chrono::milliseconds time) { return static_cast<int64_t>(time.count()); }

}  // namespace detail
/// @endcond

/// Runs one C call and throws vexa::Error when it fails.
#define VEXA_CPP_CALL(call) ::vexa::detail::check((call), #call)

/// The calling thread's error context: while one exists, errors carry the
/// library's explanation. Make one at the start of each thread that calls the library.
class ErrorContext {
public:
    /// Gets or creates the thread's context (vexaErrorContext_Create()).
    ErrorContext() { VEXA_CPP_CALL(vexaErrorContext_Create(&handle_)); }
    /// Gives back the reference (vexaErrorContext_Close()).
    ~ErrorContext() {
        if (handle_ != 0) vexaErrorContext_Close(handle_);
    }
    ErrorContext(const ErrorContext&) = delete;             ///< Not copyable.
    ErrorContext& operator=(const ErrorContext&) = delete;  ///< Not copyable.

    /// The stack trace of the thread's last failure, innermost function first.
    std::string stack_trace() const {
        const char* text = nullptr;
        VEXA_CPP_CALL(vexaErrorContext_GetLastErrorStackTrace(handle_, &text));
        return text != nullptr ? text : "";
    }

private:
    vexaErrorContext handle_ = 0;
};

/// A queue or topic (vexaDestination_Create()); destroyed with its owner.
class Destination {
public:
    /// A queue of that name.
    static Destination queue(std::string_view name) {
        Destination d;
        VEXA_CPP_CALL(vexaQueue_Create(&d.handle_, detail::z(name).c_str()));
        return d;
    }
    /// A topic of that name.
    static Destination topic(std::string_view name) {
        Destination d;
        VEXA_CPP_CALL(vexaTopic_Create(&d.handle_, detail::z(name).c_str()));
        return d;
    }
    /// A copy of a destination the caller does not own (vexaDestination_Copy()),
    /// such as a message's reply-to.
    static Destination copy_of(vexaDestination destination) {
        Destination d;
        VEXA_CPP_CALL(vexaDestination_Copy(destination, &d.handle_));
        return d;
    }
    Destination(Destination&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}  ///< Takes over.
    /// Takes over another destination, destroying its own.
    Destination& operator=(Destination&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ~Destination() { reset(); }  ///< vexaDestination_Destroy().

    /// The name (vexaDestination_GetName()).
    std::string name() const {
        char buffer[1024];
        VEXA_CPP_CALL(vexaDestination_GetName(handle_, buffer, sizeof buffer));
        return buffer;
    }
    /// The C handle, still owned by this object.
    vexaDestination get() const noexcept { return handle_; }

private:
    Destination() = default;
    void reset() noexcept {
        if (handle_ != 0) vexaDestination_Destroy(std::exchange(handle_, 0));
    }
    vexaDestination handle_ = 0;
};

/// A message of any body type, owned (vexaMsg_Destroy() on destruction).
class Message {
public:
    /// Takes over a message the caller owns.
    explicit Message(vexaMsg message) noexcept : message_(message) {}
    /// A text message (vexaTextMsg_Create()) with a copy of the text (vexaTextMsg_SetText()).
    static Message text(std::string_view body) {
        vexaMsg m = nullptr;
        VEXA_CPP_CALL(vexaTextMsg_Create(&m));
        Message message(m);
        message.set_text(body);
        return message;
    }
    /// An empty map message (vexaMapMsg_Create()).
    static Message map() {
        vexaMsg m = nullptr;
        VEXA_CPP_CALL(vexaMapMsg_Create(&m));
        return Message(m);
    }
    Message(Message&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}  ///< Takes over.
    /// Takes over another message, destroying its own.
    Message& operator=(Message&& other) noexcept {
        if (this != &other) {
            reset();
            message_ = std::exchange(other.message_, nullptr);
        }
        return *this;
    }
    ~Message() { reset(); }  ///< vexaMsg_Destroy().

    /// The text of a text message (vexaTextMsg_GetText()); valid while the message is unchanged.
    std::string_view text() const {
        const char* t = nullptr;
        VEXA_CPP_CALL(vexaTextMsg_GetText(message_, &t));
        return t != nullptr ? std::string_view(t) : std::string_view();
    }
    /// Sets the text of a text message (vexaTextMsg_SetText()).
    void set_text(std::string_view body) { VEXA_CPP_CALL(vexaTextMsg_SetText(message_, detail::z(body).c_str())); }

    /// Sets a text property (vexaMsg_SetStringProperty()).
    void set_property(std::string_view name, std::string_view value) {
        VEXA_CPP_CALL(vexaMsg_SetStringProperty(message_, detail::z(name).c_str(), detail::z(value).c_str()));
    }
    /// Sets a text property from a C string.
    void set_property(std::string_view name, const char* value) { set_property(name, std::string_view(value)); }
    /// Sets a 32-bit integer property (vexaMsg_SetIntProperty()).
    void set_property(std::string_view name, int32_t value) {
        VEXA_CPP_CALL(vexaMsg_SetIntProperty(message_, detail::z(name).c_str(), value));
    }
    /// Sets a 64-bit integer property (vexaMsg_SetLongProperty()).
    void set_property(std::string_view name, int64_t value) {
        VEXA_CPP_CALL(vexaMsg_SetLongProperty(message_, detail::z(name).c_str(), value));
    }
    /// Sets a double property (vexaMsg_SetDoubleProperty()).
    void set_property(std::string_view name, double value) {
        VEXA_CPP_CALL(vexaMsg_SetDoubleProperty(message_, detail::z(name).c_str(), value));
    }
    /// Sets a boolean property (vexaMsg_SetBooleanProperty()).
    void set_property(std::string_view name, bool value) {
        VEXA_CPP_CALL(vexaMsg_SetBooleanProperty(message_, detail::z(name).c_str(), value ? VEXA_TRUE : VEXA_FALSE));
    }
    /// A property read as text (vexaMsg_GetStringProperty()); empty optional when absent.
    std::optional<std::string> string_property(std::string_view name) const {
        const char* value = nullptr;
        vexa_status status = vexaMsg_GetStringProperty(message_, detail::z(name).c_str(), &value);
        if (status == VEXA_NOT_FOUND) return std::nullopt;
        detail::check(status, "vexaMsg_GetStringProperty");
        return std::string(value != nullptr ? value : "");
    }
    /// A property read as a 32-bit integer (vexaMsg_GetIntProperty()); empty optional when absent.
    std::optional<int32_t> int_property(std::string_view name) const {
        int32_t value = 0;
        vexa_status status = vexaMsg_GetIntProperty(message_, detail::z(name).c_str(), &value);
        if (status == VEXA_NOT_FOUND) return std::nullopt;
        detail::check(status, "vexaMsg_GetIntProperty");
        return value;
    }

    /// The correlation ID (vexaMsg_GetCorrelationID()), empty when unset.
    std::string_view correlation_id() const {
        const char* value = nullptr;
        VEXA_CPP_CALL(vexaMsg_GetCorrelationID(message_, &value));
        return value != nullptr ? std::string_view(value) : std::string_view();
    }
    /// Sets the correlation ID (vexaMsg_SetCorrelationID()).
    void set_correlation_id(std::string_view id) {
        VEXA_CPP_CALL(vexaMsg_SetCorrelationID(message_, detail::z(id).c_str()));
    }
    /// The reply-to destination (vexaMsg_GetReplyTo()): a handle owned by the
    /// message, 0 when unset; Destination::copy_of() makes an owned copy.
    vexaDestination reply_to() const {
        vexaDestination d = 0;
        VEXA_CPP_CALL(vexaMsg_GetReplyTo(message_, &d));
        return d;
    }
    /// Sets the reply-to destination (vexaMsg_SetReplyTo()); the message keeps its own reference.
    void set_reply_to(vexaDestination destination) { VEXA_CPP_CALL(vexaMsg_SetReplyTo(message_, destination)); }
    /// Whether the message was delivered before (vexaMsg_GetRedelivered()).
    bool redelivered() const {
        vexa_bool value = VEXA_FALSE;
        VEXA_CPP_CALL(vexaMsg_GetRedelivered(message_, &value));
        return value == VEXA_TRUE;
    }
    /// Acknowledges a received message (vexaMsg_Acknowledge()).
    void acknowledge() { VEXA_CPP_CALL(vexaMsg_Acknowledge(message_)); }

    /// The C message, still owned by this object.
    vexaMsg get() const noexcept { return message_; }
    /// Gives up ownership: the caller destroys the returned message.
    vexaMsg release() noexcept { return std::exchange(message_, nullptr); }

private:
    void reset() noexcept {
        if (message_ != nullptr) vexaMsg_Destroy(std::exchange(message_, nullptr));
    }
    vexaMsg message_ = nullptr;
};

/// A message producer (vexaSession_CreateProducer()); closed with its owner.
class Producer {
public:
    /// Takes over a producer the caller owns.
    explicit Producer(vexaMsgProducer producer) noexcept : handle_(producer) {}
    Producer(Producer&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}  ///< Takes over.
    /// Takes over another producer, closing its own.
    Producer& operator=(Producer&& other) noexcept {
        if (this != &other) {
            close_quietly();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ~Producer() { close_quietly(); }  ///< vexaMsgProducer_Close().

    /// Sends with the producer's settings (vexaMsgProducer_Send()); the message stays the caller's.
    void send(const Message& message) { VEXA_CPP_CALL(vexaMsgProducer_Send(handle_, message.get())); }
    /// Sends with the given delivery mode, priority and time to live (vexaMsgProducer_SendEx()).
    void send(const Message& message, int32_t delivery_mode, int32_t priority, std::chrono::milliseconds time_to_live) {
        VEXA_CPP_CALL(vexaMsgProducer_SendEx(handle_, message.get(), delivery_mode, priority,
                                             detail::millis(time_to_live)));
    }
    /// Sends to a destination, for a producer made without one (vexaMsgProducer_SendToDestination()).
    void send_to(vexaDestination destination, const Message& message) {
        VEXA_CPP_CALL(vexaMsgProducer_SendToDestination(handle_, destination, message.get()));
    }
    /// Sets the default delivery mode (vexaMsgProducer_SetDeliveryMode()).
    void set_delivery_mode(int32_t mode) { VEXA_CPP_CALL(vexaMsgProducer_SetDeliveryMode(handle_, mode)); }
    /// Sets the default priority, 0..9 (vexaMsgProducer_SetPriority()).
    void set_priority(int32_t priority) { VEXA_CPP_CALL(vexaMsgProducer_SetPriority(handle_, priority)); }
    /// Sets the default time to live; zero never expires (vexaMsgProducer_SetTimeToLive()).
    void set_time_to_live(std::chrono::milliseconds time) {
        VEXA_CPP_CALL(vexaMsgProducer_SetTimeToLive(handle_, detail::millis(time)));
    }
    /// Closes the producer now (vexaMsgProducer_Close()).
    void close() { VEXA_CPP_CALL(vexaMsgProducer_Close(std::exchange(handle_, 0))); }
    /// The C handle, still owned by this object.
    vexaMsgProducer get() const noexcept { return handle_; }

private:
    void close_quietly() noexcept {
        if (handle_ != 0) vexaMsgProducer_Close(std::exchange(handle_, 0));
    }
    vexaMsgProducer handle_ = 0;
};

/// A message consumer (vexaSession_CreateConsumer()); closed with its owner.
class Consumer {
public:
    /// Called for each message on the session's dispatcher thread; owns the message.
    using Listener = std::function<void(Message)>;

    /// Takes over a consumer the caller owns.
    explicit Consumer(vexaMsgConsumer consumer) noexcept : handle_(consumer) {}
    /// Takes over: the listener moves along, still called for the same consumer.
    Consumer(Consumer&& other) noexcept
        : handle_(std::exchange(other.handle_, 0)), listener_(std::move(other.listener_)) {}
    /// Takes over another consumer, closing its own.
    Consumer& operator=(Consumer&& other) noexcept {
        if (this != &other) {
            close_quietly();
            handle_ = std::exchange(other.handle_, 0);
            listener_ = std::move(other.listener_);
        }
        return *this;
    }
    /// vexaMsgConsumer_Close(): waits for a running listener before the listener is destroyed.
    ~Consumer() { close_quietly(); }

    /// Takes the next message, waiting without limit (vexaMsgConsumer_Receive()).
    Message receive() {
        vexaMsg m = nullptr;
        VEXA_CPP_CALL(vexaMsgConsumer_Receive(handle_, &m));
        return Message(m);
    }
    /// Takes the next message, waiting at most @p timeout; empty when none came
    /// (vexaMsgConsumer_ReceiveTimeout(); a zero time-out waits without limit).
    std::optional<Message> receive(std::chrono::milliseconds timeout) {
        vexaMsg m = nullptr;
        vexa_status status = vexaMsgConsumer_ReceiveTimeout(handle_, &m, detail::millis(timeout));
        if (status == VEXA_TIMEOUT) return std::nullopt;
        detail::check(status, "vexaMsgConsumer_ReceiveTimeout");
        return Message(m);
    }
    /// Takes a message that is already waiting; empty when none is (vexaMsgConsumer_ReceiveNoWait()).
    std::optional<Message> receive_no_wait() {
        vexaMsg m = nullptr;
        vexa_status status = vexaMsgConsumer_ReceiveNoWait(handle_, &m);
        if (status == VEXA_NOT_FOUND) return std::nullopt;
        detail::check(status, "vexaMsgConsumer_ReceiveNoWait");
        return Message(m);
    }
    /// Hands every message to @p listener from now on; an empty function removes
    /// it (vexaMsgConsumer_SetMsgListener()). An exception thrown by the listener
    /// cannot pass through the library: it ends the program (std::terminate).
    void set_listener(Listener listener) {
        auto holder = listener ? std::make_unique<Listener>(std::move(listener)) : nullptr;
        VEXA_CPP_CALL(vexaMsgConsumer_SetMsgListener(handle_, holder ? &Consumer::dispatch : nullptr, holder.get()));
        listener_ = std::move(holder);
    }
    /// Ends a receive blocked on this consumer in another thread (vexaMsgConsumer_BreakFromReceive()).
    void break_from_receive() { VEXA_CPP_CALL(vexaMsgConsumer_BreakFromReceive(handle_)); }
    /// Closes the consumer now (vexaMsgConsumer_Close()).
    void close() { VEXA_CPP_CALL(vexaMsgConsumer_Close(std::exchange(handle_, 0))); }
    /// The C handle, still owned by this object.
    vexaMsgConsumer get() const noexcept { return handle_; }

private:
    static void dispatch(vexaMsgConsumer, vexaMsg message, void* closure) noexcept {
        (*static_cast<Listener*>(closure))(Message(message));
    }
    void close_quietly() noexcept {
        if (handle_ != 0) vexaMsgConsumer_Close(std::exchange(handle_, 0));
    }
    vexaMsgConsumer handle_ = 0;
    std::unique_ptr<Listener> listener_;
};

/// A queue browser (vexaSession_CreateBrowser()); closed with its owner.
class Browser {
public:
    /// Takes over a browser the caller owns.
    explicit Browser(vexaQueueBrowser browser) noexcept : handle_(browser) {}
    Browser(Browser&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}  ///< Takes over.
    /// Takes over another browser, closing its own.
    Browser& operator=(Browser&& other) noexcept {
        if (this != &other) {
            close_quietly();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ~Browser() { close_quietly(); }  ///< vexaQueueBrowser_Close().

    /// Whether another message is there to show (vexaQueueBrowser_HasMoreElements()).
    bool has_more() {
        vexa_bool more = VEXA_FALSE;
        VEXA_CPP_CALL(vexaQueueBrowser_HasMoreElements(handle_, &more));
        return more == VEXA_TRUE;
    }
    /// The next message, a copy; empty when there is none (vexaQueueBrowser_GetNext()).
    std::optional<Message> next() {
        vexaMsg m = nullptr;
        vexa_status status = vexaQueueBrowser_GetNext(handle_, &m);
        if (status == VEXA_NOT_FOUND) return std::nullopt;
        detail::check(status, "vexaQueueBrowser_GetNext");
        return Message(m);
    }
    /// The C handle, still owned by this object.
    vexaQueueBrowser get() const noexcept { return handle_; }

private:
    void close_quietly() noexcept {
        if (handle_ != 0) vexaQueueBrowser_Close(std::exchange(handle_, 0));
    }
    vexaQueueBrowser handle_ = 0;
};

/// A temporary queue of a session (vexaSession_CreateTemporaryQueue()),
/// deleted at the server when its owner goes (vexaTempDestination_delete()).
class TemporaryQueue {
public:
    /// Takes over a temporary queue the caller owns.
    explicit TemporaryQueue(vexaTemporaryQueue queue) noexcept : handle_(queue) {}
    TemporaryQueue(TemporaryQueue&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}  ///< Takes over.
    /// Takes over another temporary queue, deleting its own.
    TemporaryQueue& operator=(TemporaryQueue&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    /// Deletes it; close its consumers first (a queue with consumers stays until its connection closes).
    ~TemporaryQueue() { reset(); }
    /// The C handle, still owned by this object; usable wherever a destination is.
    vexaTemporaryQueue get() const noexcept { return handle_; }

private:
    void reset() noexcept {
        if (handle_ != 0) vexaTempDestination_delete(std::exchange(handle_, 0));
    }
    vexaTemporaryQueue handle_ = 0;
};

/// A session (vexaConnection_CreateSession()); closed with its owner.
class Session {
public:
    /// Takes over a session the caller owns.
    explicit Session(vexaSession session) noexcept : handle_(session) {}
    Session(Session&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}  ///< Takes over.
    /// Takes over another session, closing its own.
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            close_quietly();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ~Session() { close_quietly(); }  ///< vexaSession_Close().

    /// A producer for a destination, or 0 for one that names it at each send (vexaSession_CreateProducer()).
    Producer producer(vexaDestination destination) {
        vexaMsgProducer p = 0;
        VEXA_CPP_CALL(vexaSession_CreateProducer(handle_, &p, destination));
        return Producer(p);
    }
    /// A producer for a destination.
    Producer producer(const Destination& destination) { return producer(destination.get()); }
    /// A consumer, optionally with a selector and no-local (vexaSession_CreateConsumer()).
    Consumer consumer(vexaDestination destination, std::string_view selector = {}, bool no_local = false) {
        vexaMsgConsumer c = 0;
        std::string s(selector);
        VEXA_CPP_CALL(vexaSession_CreateConsumer(handle_, &c, destination, selector.empty() ? nullptr : s.c_str(),
                                                 no_local ? VEXA_TRUE : VEXA_FALSE));
        return Consumer(c);
    }
    /// A consumer of a destination.
    Consumer consumer(const Destination& destination, std::string_view selector = {}, bool no_local = false) {
        return consumer(destination.get(), selector, no_local);
    }
    /// A durable subscriber of a topic (vexaSession_CreateDurableSubscriber()).
    Consumer durable_subscriber(const Destination& topic, std::string_view name, std::string_view selector = {}) {
        vexaMsgConsumer c = 0;
        std::string s(selector);
        VEXA_CPP_CALL(vexaSession_CreateDurableSubscriber(handle_, &c, topic.get(), detail::z(name).c_str(),
                                                          selector.empty() ? nullptr : s.c_str(), VEXA_FALSE));
        return Consumer(c);
    }
    /// A browser of a queue (vexaSession_CreateBrowser()).
    Browser browser(const Destination& queue, std::string_view selector = {}) {
        vexaQueueBrowser b = 0;
        std::string s(selector);
        VEXA_CPP_CALL(vexaSession_CreateBrowser(handle_, &b, queue.get(), selector.empty() ? nullptr : s.c_str()));
        return Browser(b);
    }
    /// A temporary queue (vexaSession_CreateTemporaryQueue()).
    TemporaryQueue temporary_queue() {
        vexaTemporaryQueue q = 0;
        VEXA_CPP_CALL(vexaSession_CreateTemporaryQueue(handle_, &q));
        return TemporaryQueue(q);
    }
    /// Commits the transaction (vexaSession_Commit()).
    void commit() { VEXA_CPP_CALL(vexaSession_Commit(handle_)); }
    /// Rolls the transaction back (vexaSession_Rollback()).
    void rollback() { VEXA_CPP_CALL(vexaSession_Rollback(handle_)); }
    /// Delivers unacknowledged messages again (vexaSession_Recover()).
    void recover() { VEXA_CPP_CALL(vexaSession_Recover(handle_)); }
    /// Ends a durable subscription (vexaSession_Unsubscribe()).
    void unsubscribe(std::string_view name) { VEXA_CPP_CALL(vexaSession_Unsubscribe(handle_, detail::z(name).c_str())); }
    /// Closes the session now (vexaSession_Close()).
    void close() { VEXA_CPP_CALL(vexaSession_Close(std::exchange(handle_, 0))); }
    /// The C handle, still owned by this object.
    vexaSession get() const noexcept { return handle_; }

private:
    void close_quietly() noexcept {
        if (handle_ != 0) vexaSession_Close(std::exchange(handle_, 0));
    }
    vexaSession handle_ = 0;
};

/// A set of SSL parameters (vexaSSLParams_Create()); destroyed with its owner.
class SSLParams {
public:
    /// Makes an empty set.
    SSLParams() : handle_(vexaSSLParams_Create()) {
        if (handle_ == 0) detail::check(VEXA_NO_MEMORY, "vexaSSLParams_Create");
    }
    SSLParams(SSLParams&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}  ///< Takes over.
    SSLParams& operator=(SSLParams&&) = delete;                                         ///< Not assignable.
    ~SSLParams() {
        if (handle_ != 0) vexaSSLParams_Destroy(handle_);
    }  ///< vexaSSLParams_Destroy().

    /// Adds trusted certificates from a file (vexaSSLParams_AddTrustedCertFile()).
    void add_trusted_file(std::string_view file, int32_t encoding = VEXA_SSL_ENCODING_AUTO) {
        VEXA_CPP_CALL(vexaSSLParams_AddTrustedCertFile(handle_, detail::z(file).c_str(), encoding));
    }
    /// Sets the name the server's certificate must carry (vexaSSLParams_SetExpectedHostName()).
    void set_expected_host_name(std::string_view name) {
        VEXA_CPP_CALL(vexaSSLParams_SetExpectedHostName(handle_, detail::z(name).c_str()));
    }
    /// The C handle, still owned by this object.
    vexaSSLParams get() const noexcept { return handle_; }

private:
    vexaSSLParams handle_ = 0;
};

/// A connection to a server (vexaConnection_Create()); closed with its owner.
class Connection {
public:
    /// Told that the connection was lost (or switched servers); runs on the reader thread.
    using ExceptionListener = std::function<void(vexa_status)>;

    /// Connects and logs in (vexaConnection_Create()); blocks until done.
    Connection(std::string_view url, std::string_view user, std::string_view password,
               std::string_view client_id = {}) {
        std::string id(client_id);
        VEXA_CPP_CALL(vexaConnection_Create(&handle_, detail::z(url).c_str(), client_id.empty() ? nullptr : id.c_str(),
                                            detail::z(user).c_str(), detail::z(password).c_str()));
    }
    /// Connects over SSL (vexaConnection_CreateSSL()).
    Connection(std::string_view url, std::string_view user, std::string_view password, const SSLParams& ssl) {
        VEXA_CPP_CALL(vexaConnection_CreateSSL(&handle_, detail::z(url).c_str(), nullptr, detail::z(user).c_str(),
                                               detail::z(password).c_str(), ssl.get(), nullptr));
    }
    /// Takes over: the exception listener moves along.
    Connection(Connection&& other) noexcept
        : handle_(std::exchange(other.handle_, 0)), listener_(std::move(other.listener_)) {}
    Connection& operator=(Connection&&) = delete;  ///< Not assignable.
    /// vexaConnection_Close(): closes everything the connection made.
    ~Connection() {
        if (handle_ != 0) vexaConnection_Close(handle_);
    }

    /// Starts delivery (vexaConnection_Start()).
    void start() { VEXA_CPP_CALL(vexaConnection_Start(handle_)); }
    /// Pauses delivery (vexaConnection_Stop()).
    void stop() { VEXA_CPP_CALL(vexaConnection_Stop(handle_)); }
    /// A session (vexaConnection_CreateSession()).
    Session session(bool transacted = false, int32_t acknowledge_mode = VEXA_AUTO_ACKNOWLEDGE) {
        vexaSession s = 0;
        VEXA_CPP_CALL(vexaConnection_CreateSession(handle_, &s, transacted ? VEXA_TRUE : VEXA_FALSE, acknowledge_mode));
        return Session(s);
    }
    /// The URL of the server linked to now (vexaConnection_GetActiveURL()).
    std::string active_url() const {
        char* url = nullptr;
        VEXA_CPP_CALL(vexaConnection_GetActiveURL(handle_, &url));
        std::string text = url != nullptr ? url : "";
        std::free(url);
        return text;
    }
    /// Sets the exception listener; an empty function removes it (vexaConnection_SetExceptionListener()).
    void set_exception_listener(ExceptionListener listener) {
        auto holder = listener ? std::make_unique<ExceptionListener>(std::move(listener)) : nullptr;
        VEXA_CPP_CALL(vexaConnection_SetExceptionListener(handle_, holder ? &Connection::dispatch : nullptr,
                                                          holder.get()));
        listener_ = std::move(holder);
    }
    /// The C handle, still owned by this object.
    vexaConnection get() const noexcept { return handle_; }

private:
    static void dispatch(vexaConnection, vexa_status status, void* closure) noexcept {
        (*static_cast<ExceptionListener*>(closure))(status);
    }
    vexaConnection handle_ = 0;
    std::unique_ptr<ExceptionListener> listener_;
};

}  // namespace vexa

#endif
