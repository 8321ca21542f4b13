// Fault-tolerant connections: two embedded servers that share one broker act
// as a fault-tolerant pair; when the link to one breaks, the connection
// carries on with the other.
#include "client_support.h"

#include "vexa/globals.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

using namespace clienttest;
using ::testing::HasSubstr;
using vexts::ReceivedFrame;
using vexts::Type;
using vexts::Value;

namespace {

// What the exception listener is called with.
struct Listener {
    std::mutex m;
    std::condition_variable cv;
    std::vector<vexa_status> calls;
    std::vector<std::string> activeUrls;  // read from inside the listener

    static void call(vexaConnection c, vexa_status status, void* closure) {
        auto* self = static_cast<Listener*>(closure);
        char* url = nullptr;
        // The listener may call back into the connection.
        vexaConnection_GetActiveURL(c, &url);
        std::lock_guard<std::mutex> g(self->m);
        self->calls.push_back(status);
        self->activeUrls.push_back(url != nullptr ? url : "");
        std::free(url);
        self->cv.notify_all();
    }
    bool wait(size_t n = 1) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kWait, [&] { return calls.size() >= n; });
    }
    std::vector<vexa_status> seen() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};

std::string activeUrl(vexaConnection c) {
    char* url = nullptr;
    EXPECT_EQ(vexaConnection_GetActiveURL(c, &url), VEXA_OK);
    std::string out = url != nullptr ? url : "";
    std::free(url);
    return out;
}

std::vector<int64_t> varLongs(const Value* v) {
    std::vector<int64_t> out;
    if (v == nullptr) return out;
    vex::Stream s = vex::Stream::parser(v->s.data(), v->s.size());
    int64_t x;
    while (s.remaining() > 0 && s.readVarLong(&x) == VEXA_OK) out.push_back(x);
    return out;
}

class FailoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        errors = std::make_unique<ErrorScope>();
        vexts::ServerOptions options;
        options.broker = vexts::makeBroker();
        first = std::make_unique<vexts::TestServer>(options);
        second = std::make_unique<vexts::TestServer>(options);
        first->start();
        second->start();
    }
    void TearDown() override {
        if (connection != 0) vexaConnection_Close(connection);
        first->stop();
        second->stop();
        vexa_setExceptionOnFTSwitch(VEXA_FALSE);
        errors.reset();
    }

    // A started connection to both servers, the first one first.
    void connect(const std::string& urls = "") {
        std::string text = urls.empty() ? first->url() + "," + second->url() : urls;
        ASSERT_EQ(vexaConnection_Create(&connection, text.c_str(), nullptr, nullptr, nullptr), VEXA_OK) << lastError();
        ASSERT_EQ(vexaConnection_SetExceptionListener(connection, Listener::call, &listener), VEXA_OK);
        ASSERT_EQ(vexaConnection_Start(connection), VEXA_OK) << lastError();
    }

    vexaSession session(int32_t ackMode, bool transacted = false) {
        vexaSession s = 0;
        EXPECT_EQ(vexaConnection_CreateSession(connection, &s, transacted ? VEXA_TRUE : VEXA_FALSE, ackMode), VEXA_OK)
            << lastError();
        return s;
    }
    vexaDestination queue(const char* name) {
        vexaDestination d = 0;
        EXPECT_EQ(vexaDestination_Create(&d, VEXA_DESTINATION_QUEUE, name), VEXA_OK);
        return d;
    }
    vexaMsgProducer producer(vexaSession s, vexaDestination d) {
        vexaMsgProducer p = 0;
        EXPECT_EQ(vexaSession_CreateProducer(s, &p, d), VEXA_OK) << lastError();
        return p;
    }
    vexaMsgConsumer consumer(vexaSession s, vexaDestination d) {
        vexaMsgConsumer c = 0;
        EXPECT_EQ(vexaSession_CreateConsumer(s, &c, d, nullptr, VEXA_FALSE), VEXA_OK) << lastError();
        return c;
    }
    // The next message's text and redelivered flag ("" when none came).
    std::pair<std::string, bool> receive(vexaMsgConsumer c) {
        vexaMsg m = nullptr;
        if (vexaMsgConsumer_ReceiveTimeout(c, &m, 20000) != VEXA_OK || m == nullptr) return {"", false};
        vexa_bool redelivered = VEXA_FALSE;
        EXPECT_EQ(vexaMsg_GetRedelivered(m, &redelivered), VEXA_OK);
        std::string text = textOf(m);
        vexaMsg_Destroy(m);
        return {text, redelivered != VEXA_FALSE};
    }
    // The login the second server accepted from the switching client.
    std::optional<ReceivedFrame> secondLogin() {
        return second->waitFrame([](const ReceivedFrame& f) { return f.kind == 12 && f.props.has("conid"); }, kWait);
    }
    std::string secondUrl() const { return "tcp://127.0.0.1:" + std::to_string(second->port()); }

    std::unique_ptr<ErrorScope> errors;
    std::unique_ptr<vexts::TestServer> first, second;
    vexaConnection connection = 0;
    Listener listener;
};

// The first server stops while a request waits for its reply: the request is
// sent again to the second server and completes there; the switch is silent.
TEST_F(FailoverTest, SwitchesToTheSecondServerAndAWaitingRequestCompletes) {
    connect();
    EXPECT_EQ(activeUrl(connection), "tcp://127.0.0.1:" + std::to_string(first->port()));
    vexts::ReplyRule withhold;
    withhold.action = vexts::ReplyRule::Action::Withhold;
    first->setReplyRule(16, withhold);

    std::atomic<vexa_status> created{VEXA_EXCEPTION};
    vexaSession s = 0;
    std::thread waiter([&] {
        ErrorScope scope;
        created = vexaConnection_CreateSession(connection, &s, VEXA_FALSE, 1);
    });
    EXPECT_TRUE(first->waitKind(16, kWait));
    int64_t conid = first->links().at(0).conid;
    first->stop();
    waiter.join();
    EXPECT_EQ(created.load(), VEXA_OK);
    EXPECT_TRUE(second->waitKind(16, kWait));
    EXPECT_EQ(activeUrl(connection), secondUrl());

    auto login = secondLogin();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->props.integer("conid"), conid);
    EXPECT_EQ(login->props.typeOf("cstarted"), Type::Boolean);
    EXPECT_EQ(login->props.integer("cstarted"), 1);
    EXPECT_EQ(login->props.integer("conft"), 1);

    // The connection goes on working, and the listener heard nothing.
    vexaSession more = session(1);
    EXPECT_NE(more, 0u);
    EXPECT_TRUE(listener.seen().empty());
}

// Both servers gone: two passes over both URLs, then the read failure goes
// to the listener once. The second server here rejects the login, which
// counts like an unreachable server and lets the attempts be counted.
TEST_F(FailoverTest, BothDownGivesUpAfterTwoPassesAndReportsOnce) {
    connect();
    second->setReplyRule(12, failure(1));
    auto before = std::chrono::steady_clock::now();
    first->stop();
    ASSERT_TRUE(listener.wait());
    auto took = std::chrono::steady_clock::now() - before;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(listener.seen(), std::vector<vexa_status>{VEXA_IO_FAILED});
    EXPECT_EQ(framesOf(*second, 12).size(), 2u);
    // Each pass waits the attempt delay (250 ms) first.
    EXPECT_GE(took, 500ms);
    EXPECT_EQ(vexaConnection_Start(connection), VEXA_ILLEGAL_STATE);
}

// With the exception-on-switch flag the listener hears of a successful switch
// (and may call into the connection); without it, nothing.
TEST_F(FailoverTest, ExceptionOnSwitchFlag) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "flag on" : "flag off");
        ASSERT_EQ(vexa_setExceptionOnFTSwitch(on ? VEXA_TRUE : VEXA_FALSE), VEXA_OK);
        vexa_bool flag = VEXA_FALSE;
        ASSERT_EQ(vexa_getExceptionOnFTSwitch(&flag), VEXA_OK);
        EXPECT_EQ(flag != VEXA_FALSE, on);
        listener.calls.clear();
        listener.activeUrls.clear();
        connect();
        first->drop();
        ASSERT_TRUE(secondLogin());
        // A request after the switch: its reply is read after the listener ran.
        EXPECT_NE(session(1), 0u);
        if (on) {
            EXPECT_EQ(listener.seen(), std::vector<vexa_status>{VEXA_SERVER_RECONNECTED});
            std::lock_guard<std::mutex> g(listener.m);
            EXPECT_EQ(listener.activeUrls, std::vector<std::string>{secondUrl()});
        } else {
            EXPECT_TRUE(listener.seen().empty());
        }
        ASSERT_EQ(vexaConnection_Close(connection), VEXA_OK);
        connection = 0;
        second->clearFrames();
    }
    EXPECT_EQ(vexa_getExceptionOnFTSwitch(nullptr), VEXA_INVALID_ARG);
}

TEST_F(FailoverTest, SingleUrlNeverReconnects) {
    connect(first->url());
    first->drop();
    ASSERT_TRUE(listener.wait());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(listener.seen(), std::vector<vexa_status>{VEXA_IO_FAILED});
    EXPECT_EQ(framesOf(*first, 12).size(), 1u);
    EXPECT_TRUE(framesOf(*second, 12).empty());
}

// A consumer goes on receiving from the second server; what the application
// had before the switch and did not acknowledge comes again, marked redelivered.
TEST_F(FailoverTest, ConsumerKeepsReceivingAndRedeliveriesAreMarked) {
    connect();
    vexaSession s = session(2);
    vexaDestination q = queue("ft.orders");
    vexaMsgProducer p = producer(s, q);
    vexaMsgConsumer c = consumer(s, q);
    for (const char* text : {"a", "b", "c"}) ASSERT_EQ(sendText(s, p, text), VEXA_OK) << lastError();
    for (const char* text : {"a", "b", "c"}) EXPECT_EQ(receive(c), std::make_pair(std::string(text), false));

    first->stop();
    ASSERT_TRUE(secondLogin());
    for (const char* text : {"a", "b", "c"}) EXPECT_EQ(receive(c), std::make_pair(std::string(text), true));
    ASSERT_EQ(sendText(s, p, "d"), VEXA_OK) << lastError();
    EXPECT_EQ(receive(c), std::make_pair(std::string("d"), false));

    // Acknowledging on the second server clears what the first one delivered.
    vexaMsg m = nullptr;
    ASSERT_EQ(sendText(s, p, "e"), VEXA_OK);
    ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(c, &m, 20000), VEXA_OK);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(vexaMsg_Acknowledge(m), VEXA_OK) << lastError();
    vexaMsg_Destroy(m);
    EXPECT_EQ(second->unacknowledged("ft.orders"), 0);
    EXPECT_EQ(second->queueDepth("ft.orders"), 0);
}

// A transacted session that had sent something loses its transaction in the
// switch; one that had done nothing yet goes on.
TEST_F(FailoverTest, TransactionsAfterTheSwitch) {
    connect();
    vexaSession busy = session(1, true);
    vexaSession idle = session(1, true);
    vexaDestination q = queue("ft.tx");
    vexaMsgProducer busyProducer = producer(busy, q);
    vexaMsgProducer idleProducer = producer(idle, q);
    ASSERT_EQ(sendText(busy, busyProducer, "lost"), VEXA_OK);
    int64_t idleId = vex::_vexaSession_get(idle)->id;

    first->stop();
    auto login = secondLogin();
    ASSERT_TRUE(login);
    EXPECT_EQ(varLongs(login->props.find("txok")), std::vector<int64_t>{idleId});

    EXPECT_EQ(vexaSession_Commit(busy), VEXA_TRANSACTION_ROLLBACK);
    EXPECT_THAT(lastError(),
                HasSubstr("Transaction rolled back due to commit failure or after the fault-tolerant switch"));
    ASSERT_EQ(sendText(idle, idleProducer, "kept"), VEXA_OK);
    EXPECT_EQ(vexaSession_Commit(idle), VEXA_OK) << lastError();
    EXPECT_EQ(second->queueDepth("ft.tx"), 1);
    // The rolled-back session is usable again.
    ASSERT_EQ(sendText(busy, busyProducer, "again"), VEXA_OK);
    EXPECT_EQ(vexaSession_Commit(busy), VEXA_OK) << lastError();
    EXPECT_EQ(second->queueDepth("ft.tx"), 2);
}

TEST_F(FailoverTest, TemporaryQueueStillUsable) {
    connect();
    vexaSession s = session(1);
    vexaTemporaryQueue temp = 0;
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(s, &temp), VEXA_OK) << lastError();
    char name[256] = {};
    ASSERT_EQ(vexaTempDestination_GetName(temp, name, sizeof name), VEXA_OK);
    vexaMsgConsumer c = consumer(s, temp);
    vexaMsgProducer p = producer(s, temp);

    first->stop();
    auto login = secondLogin();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->props.text("tmpq0"), std::string(name));
    ASSERT_EQ(sendText(s, p, "reply"), VEXA_OK) << lastError();
    EXPECT_EQ(receive(c), std::make_pair(std::string("reply"), false));
}

// A sender whose persistent sends are under way when the first server stops
// finishes all of them on the second, and nothing is lost.
TEST_F(FailoverTest, SenderDuringTheSwitchCompletes) {
    connect();
    vexaSession s = session(1);
    vexaDestination q = queue("ft.flow");
    vexaMsgProducer p = producer(s, q);
    // The first server holds back its answer to the 20th send.
    constexpr int kCount = 60;
    std::atomic<int> sent{0};
    std::atomic<vexa_status> failed{VEXA_OK};
    vexts::ReplyRule withhold;
    withhold.action = vexts::ReplyRule::Action::Withhold;
    std::thread sender([&] {
        ErrorScope scope;
        for (int i = 0; i < kCount; ++i) {
            if (i == 20) first->setReplyRule(3, withhold);
            vexa_status st = sendText(s, p, "m" + std::to_string(i));
            if (st != VEXA_OK) failed = st;
            sent = i + 1;
        }
    });
    // The 21st send reached the first server and waits for its answer.
    auto dataFrames = [&] {
        size_t n = 0;
        for (auto& f : first->frames()) n += f.kind >= 1 && f.kind <= 6;
        return n;
    };
    auto until = std::chrono::steady_clock::now() + kWait;
    while (dataFrames() < 21 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(dataFrames(), 21u);
    EXPECT_EQ(sent.load(), 20);
    first->stop();
    sender.join();
    EXPECT_EQ(failed.load(), VEXA_OK);
    EXPECT_EQ(sent.load(), kCount);

    // Every message arrives; only the one whose answer was lost may come twice.
    vexaSession r = session(1);
    vexaMsgConsumer c = consumer(r, q);
    std::set<std::string> texts;
    while (texts.size() < static_cast<size_t>(kCount)) {
        auto [text, redelivered] = receive(c);
        if (text.empty()) break;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(kCount));
}

}  // namespace
