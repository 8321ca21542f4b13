// Shared pieces of the session, producer and consumer tests: an embedded
// server with one started connection, delivery frames built by hand, and
// small waiting helpers.
#pragma once

#include "client/session.h"
#include "message/message.h"
#include "message/stream.h"
#include "testserver.h"
#include "vexa/vexa.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

using namespace std::chrono_literals;
inline constexpr auto kWait = std::chrono::seconds(20);

// A socket listening on a free loopback port, whose number goes to `port`;
// a receive buffer size above 0 is set before it listens (accepted sockets
// inherit it).
inline int listenOnLoopback(uint16_t* port, int receiveBuffer = 0) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 4);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// A loopback port on which nothing listens.
inline uint16_t closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

inline std::string lastError() {
    const char* text = nullptr;
    vexaErrorContext_GetLastErrorString(0, &text);
    return text != nullptr ? text : "";
}

inline std::vector<uint8_t> varLong(int64_t v) {
    vex::Stream s;
    s.writeVarLong(v);
    return {s.data(), s.data() + s.size()};
}

// A data frame as the server delivers it: the message's own frame with the
// request ID, the delivery list (tag 25) and the sequence number (tag 26).
inline std::vector<uint8_t> deliveryFrame(vexaMsg m, const std::vector<int64_t>& consumers, uint64_t sequence,
                                          int32_t requestId = 0) {
    vex::Stream s;
    EXPECT_EQ(vex::_vexaMsg_write(m, s), VEXA_OK);
    std::vector<uint8_t> f(s.data(), s.data() + s.size());
    for (int i = 0; i < 4; ++i) f[9 + i] = static_cast<uint8_t>(static_cast<uint32_t>(requestId) >> (24 - 8 * i));
    std::vector<uint8_t> list = varLong(static_cast<int64_t>(consumers.size()));
    for (int64_t c : consumers) {
        auto b = varLong(c);
        list.insert(list.end(), b.begin(), b.end());
    }
    f.push_back(25);
    f.push_back(static_cast<uint8_t>(list.size() >> 8));
    f.push_back(static_cast<uint8_t>(list.size()));
    f.insert(f.end(), list.begin(), list.end());
    f.push_back(26);
    auto seq = varLong(static_cast<int64_t>(sequence));
    f.insert(f.end(), seq.begin(), seq.end());
    uint32_t total = static_cast<uint32_t>(f.size());
    for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(total >> (24 - 8 * i));
    return f;
}

// A text message with a priority, ready for deliveryFrame.
inline std::vector<uint8_t> textDelivery(const char* text, int priority, const std::vector<int64_t>& consumers,
                                         uint64_t sequence, int32_t requestId = 0, int64_t expiration = 0) {
    vexaMsg m = nullptr;
    EXPECT_EQ(vexaTextMsg_Create(&m), VEXA_OK);
    vexaTextMsg_SetText(m, text);
    m->priority = priority;  // any byte, as a server might send it
    vexaMsg_SetExpiration(m, expiration);
    auto f = deliveryFrame(m, consumers, sequence, requestId);
    vexaMsg_Destroy(m);
    return f;
}

// Sends a text message made by the session; the send's status.
inline vexa_status sendText(vexaSession s, vexaMsgProducer p, const std::string& text) {
    vexaMsg m = nullptr;
    EXPECT_EQ(vexaSession_CreateTextMessageEx(s, &m, text.c_str()), VEXA_OK);
    vexa_status st = vexaMsgProducer_Send(p, m);
    vexaMsg_Destroy(m);
    return st;
}

inline std::string textOf(vexaMsg m) {
    const char* t = nullptr;
    if (vexaTextMsg_GetText(m, &t) != VEXA_OK || t == nullptr) return "";
    return t;
}

inline vexts::ReplyRule custom(vexts::Props props, bool once = false) {
    vexts::ReplyRule r;
    r.action = vexts::ReplyRule::Action::Custom;
    r.props = std::move(props);
    r.once = once;
    return r;
}

inline vexts::ReplyRule failure(int err, bool once = false) {
    vexts::ReplyRule r;
    r.action = vexts::ReplyRule::Action::Fail;
    r.err = err;
    r.once = once;
    return r;
}

// Frames of one kind the server has read so far.
inline std::vector<vexts::ReceivedFrame> framesOf(const vexts::TestServer& server, int kind) {
    std::vector<vexts::ReceivedFrame> out;
    for (auto& f : server.frames())
        if (f.kind == kind) out.push_back(f);
    return out;
}

// The calling thread's error context for the length of a scope.
class ErrorScope {
public:
    ErrorScope() { vexaErrorContext_Create(&context_); }
    ~ErrorScope() { vexaErrorContext_Close(context_); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

private:
    vexaErrorContext context_ = 0;
};

// What a blocking call returned, and the error text it left.
struct Outcome {
    vexa_status status = VEXA_OK;
    std::string text;
};

// Runs `call` on a thread of its own (with its own error context); a call
// that does not come back within `hang` is a hang, which ends the test
// program rather than the whole test run.
inline Outcome bounded(const char* what, const std::function<vexa_status()>& call,
                       std::chrono::seconds hang = std::chrono::seconds(60)) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    std::thread([call, done] {
        ErrorScope scope;
        Outcome o;
        o.status = call();
        o.text = lastError();
        done->set_value(o);
    }).detach();
    if (future.wait_for(hang) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return: hung\n", what);
        std::fflush(stderr);
        std::_Exit(3);
    }
    return future.get();
}

// What a connection's exception listener is called with.
struct ExceptionCalls {
    std::mutex m;
    std::condition_variable cv;
    std::vector<vexa_status> calls;
    static void call(vexaConnection, vexa_status status, void* closure) {
        auto* self = static_cast<ExceptionCalls*>(closure);
        std::lock_guard<std::mutex> g(self->m);
        self->calls.push_back(status);
        self->cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kWait, [&] { return !calls.empty(); });
    }
    std::vector<vexa_status> seen() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};

// An embedded server and one started connection to it.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        errors = std::make_unique<ErrorScope>();
        server = std::make_unique<vexts::TestServer>();
        server->start();
        ASSERT_EQ(vexaQueueConnection_Create(&connection, server->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK)
            << lastError();
        ASSERT_EQ(vexaConnection_Start(connection), VEXA_OK) << lastError();
    }
    void TearDown() override {
        vexaConnection_Close(connection);
        server->stop();
        errors.reset();
    }

    vexaSession session(int32_t ackMode, bool transacted = false) {
        vexaSession s = 0;
        EXPECT_EQ(vexaConnection_CreateSession(connection, &s, transacted ? VEXA_TRUE : VEXA_FALSE, ackMode), VEXA_OK)
            << lastError();
        return s;
    }

    vexaDestination destination(int type, const char* name) {
        vexaDestination d = 0;
        EXPECT_EQ(vexaDestination_Create(&d, type, name), VEXA_OK);
        return d;
    }

    // A consumer the server answers with the given ID (no broker involved).
    vexaMsgConsumer fakeConsumer(vexaSession s, vexaDestination d, int64_t id, const char* selector = nullptr) {
        vexts::Props p;
        p.set("consid", vexts::Value::longv(id));
        server->setReplyRule(21, custom(p, true));
        vexaMsgConsumer c = 0;
        EXPECT_EQ(vexaSession_CreateConsumer(s, &c, d, selector, VEXA_FALSE), VEXA_OK) << lastError();
        return c;
    }

    // The consumer record behind a handle (the handle must stay open).
    static vex::vexaConsumerPtr consumerOf(vexaMsgConsumer handle) {
        vex::vexaHandleRef<vex::vexaConsumerHandle> ref;
        if (ref.lookup(handle, vex::VEXA_KIND_CONSUMER, false) != VEXA_OK) return nullptr;
        return ref->consumer;
    }
    // Waits until `n` messages wait in the consumer's queue.
    static bool waitQueued(vexaMsgConsumer handle, size_t n) {
        auto c = consumerOf(handle);
        auto until = std::chrono::steady_clock::now() + kWait;
        while (c && std::chrono::steady_clock::now() < until) {
            if (c->session->queuedCount(*c) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Waits until a thread is inside a receive on the consumer's session.
    static bool waitReceiving(vexaMsgConsumer handle) {
        auto c = consumerOf(handle);
        auto until = std::chrono::steady_clock::now() + kWait;
        while (c && std::chrono::steady_clock::now() < until) {
            if (c->session->receiverWaiting()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Waits until the server has read `n` frames of a kind.
    bool waitFrames(int kind, size_t n) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            if (framesOf(*server, kind).size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::unique_ptr<ErrorScope> errors;
    std::unique_ptr<vexts::TestServer> server;
    vexaConnection connection = 0;
};

// Collects what a listener is given.
struct Collected {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
    std::vector<vexaMsgConsumer> consumers;

    static void listener(vexaMsgConsumer consumer, vexaMsg message, void* closure) {
        auto* self = static_cast<Collected*>(closure);
        std::lock_guard<std::mutex> g(self->m);
        self->texts.push_back(textOf(message));
        self->threads.push_back(std::this_thread::get_id());
        self->consumers.push_back(consumer);
        vexaMsg_Destroy(message);
        self->cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kWait, [&] { return texts.size() >= n; });
    }
};

}  // namespace clienttest
