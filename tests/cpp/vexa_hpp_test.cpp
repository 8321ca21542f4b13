// The C++ header against an embedded test server: owners close what they own,
// failures arrive as vexa::Error with the status and the error text, time-outs
// and absent values as empty optionals, listeners as std::function.
#include "testserver.h"
#include "vexa/vexa.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh embedded server with a user "admin" whose password is empty, which is
// what every connection below logs in with.
class CppWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("admin", "");
        server.start();
    }
    vexts::TestServer server;
    // Held for the whole test. The failure test expects every vexa::Error to carry a non-empty
    // context text.
    vexa::ErrorContext errors;
};

TEST_F(CppWrapper, SendsAndReceivesWithPropertiesAndHeaders) {
    vexa::Connection connection(server.url(), "admin", "");
    vexa::Session session = connection.session();
    vexa::Destination queue = vexa::Destination::queue("cpp.round");
    EXPECT_EQ(queue.name(), "cpp.round");
    vexa::Producer producer = session.producer(queue);
    vexa::Consumer consumer = session.consumer(queue);
    // Nothing reaches the consumer before the start, so without it the receive below would wait
    // out its 20 s.
    connection.start();

    vexa::Message sent = vexa::Message::text("hello from C++");
    sent.set_property("origin", "test");
    sent.set_property("count", int32_t{7});
    sent.set_correlation_id("c-1");
    producer.send(sent);
    EXPECT_EQ(sent.text(), "hello from C++");  // a send leaves the message to its owner

    // Waits up to 20 s. An empty optional here would mean the message never arrived.
    std::optional<vexa::Message> got = consumer.receive(20s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text(), "hello from C++");
    EXPECT_EQ(got->string_property("origin"), std::optional<std::string>("test"));
    EXPECT_EQ(got->int_property("count"), std::optional<int32_t>(7));
    // A property that was never set reads as nullopt rather than throwing.
    EXPECT_EQ(got->int_property("absent"), std::nullopt);
    EXPECT_EQ(got->correlation_id(), "c-1");
    EXPECT_FALSE(got->redelivered());
}

TEST_F(CppWrapper, TimeOutsAndEmptyQueuesGiveEmptyOptionals) {
    vexa::Connection connection(server.url(), "admin", "");
    vexa::Session session = connection.session();
    vexa::Consumer consumer = session.consumer(vexa::Destination::queue("cpp.empty"));
    connection.start();
    // Both the timed receive and the no-wait receive report an empty queue as an empty optional,
    // not as an exception.
    EXPECT_FALSE(consumer.receive(50ms).has_value());
    EXPECT_FALSE(consumer.receive_no_wait().has_value());
}

TEST_F(CppWrapper, FailuresThrowTheStatusAndTheErrorText) {
    // Each case: a call that fails, and the status it must carry.
    struct Case {
        const char* what;
        std::function<void()> call;
        vexa_status status;
    };
    vexa::Connection connection(server.url(), "admin", "");
    // The three failures are an argument check on a destination name, an argument check on an
    // acknowledge mode, and a connect to loopback port 1, where nothing is expected to listen.
    std::vector<Case> cases = {
        {"an empty queue name", [] { vexa::Destination::queue(""); }, VEXA_INVALID_ARG},
        {"an unknown acknowledge mode", [&] { connection.session(false, 99); }, VEXA_INVALID_ARG},
        {"a server that is not there", [] { vexa::Connection("tcp://127.0.0.1:1", "admin", ""); },
         VEXA_SERVER_NOT_CONNECTED},
    };
    // Reaching ADD_FAILURE means the call returned normally. Otherwise the caught error must carry
    // the expected status, a non-empty context text, and the status's own text inside what().
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const vexa::Error& e) {
            EXPECT_EQ(e.status(), c.status) << c.what << ": " << e.what();
            EXPECT_FALSE(e.context().empty()) << c.what << ": the error context's text is missing";
            EXPECT_NE(std::string(e.what()).find(vexaStatus_GetText(c.status)), std::string::npos) << e.what();
        }
    }
}

TEST_F(CppWrapper, ListenersAreStdFunctions) {
    vexa::Connection connection(server.url(), "admin", "");
    // Separate sessions for the listener and the producer, so the sends do not go through the
    // session whose consumer has a listener.
    vexa::Session listening = connection.session();
    vexa::Session sending = connection.session();
    vexa::Destination queue = vexa::Destination::queue("cpp.listened");
    vexa::Consumer consumer = listening.consumer(queue);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    // Runs off the test thread, so each text is appended under the mutex and the waiting test
    // thread is woken.
    consumer.set_listener([&](vexa::Message m) {
        std::lock_guard lock(mutex);
        texts.emplace_back(m.text());
        changed.notify_all();
    });
    vexa::Producer producer = sending.producer(queue);
    connection.start();
    for (const char* t : {"one", "two", "three"}) producer.send(vexa::Message::text(t));
    std::unique_lock lock(mutex);
    // Waits up to 20 s for the third text. The predicate guards against wake-ups that come before
    // all three have arrived.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return texts.size() == 3; }));
    // The texts must arrive in send order.
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(CppWrapper, RequestReplyThroughATemporaryQueue) {
    vexa::Connection connection(server.url(), "admin", "");
    vexa::Session session = connection.session();
    vexa::Destination service = vexa::Destination::queue("cpp.service");
    // Replies go to a temporary queue of the session. get() exposes its handle for the consumer
    // and for the reply-to header.
    vexa::TemporaryQueue replies = session.temporary_queue();
    vexa::Consumer requests = session.consumer(service);
    vexa::Consumer answers = session.consumer(replies.get());
    // A producer with no destination: each send names its target through send_to.
    vexa::Producer producer = session.producer(0);
    connection.start();

    vexa::Message request = vexa::Message::text("ping");
    request.set_reply_to(replies.get());
    producer.send_to(service.get(), request);

    std::optional<vexa::Message> in = requests.receive(20s);
    ASSERT_TRUE(in.has_value());
    // The reply address is taken from the received request and copied into an owner of its own
    // before the reply is sent to it.
    vexa::Destination replyTo = vexa::Destination::copy_of(in->reply_to());
    producer.send_to(replyTo.get(), vexa::Message::text("pong"));
    std::optional<vexa::Message> out = answers.receive(20s);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->text(), "pong");
}

TEST_F(CppWrapper, TransactionsRollBackAndCommit) {
    vexa::Connection connection(server.url(), "admin", "");
    // A transacted session: its sends and receives take effect only at commit, and a rollback
    // discards them.
    vexa::Session session = connection.session(true);
    vexa::Destination queue = vexa::Destination::queue("cpp.tx");
    vexa::Producer producer = session.producer(queue);
    vexa::Consumer consumer = session.consumer(queue);
    connection.start();
    producer.send(vexa::Message::text("dropped"));
    // Rolls back "dropped", so the first receive must see "kept".
    session.rollback();
    producer.send(vexa::Message::text("kept"));
    session.commit();
    std::optional<vexa::Message> first = consumer.receive(20s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text(), "kept");
    // Rolling back the receive puts "kept" back, so it arrives again flagged as redelivered. The
    // commit after it consumes the message for good and leaves the queue empty.
    session.rollback();
    std::optional<vexa::Message> again = consumer.receive(20s);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->redelivered());
    session.commit();
    EXPECT_FALSE(consumer.receive(50ms).has_value());
}

TEST_F(CppWrapper, OwnersCloseTheirHandlesOnceAndMovesHandThemOver) {
    vexaConnection connectionHandle = 0;
    vexaSession sessionHandle = 0;
    {
        vexa::Connection connection(server.url(), "admin", "");
        // The raw handles are kept so they can still be tested after their owners are destroyed.
        connectionHandle = connection.get();
        vexa::Session first = connection.session();
        sessionHandle = first.get();
        vexa::Session second = std::move(first);
        EXPECT_EQ(first.get(), 0u);  // NOLINT(bugprone-use-after-move): moved-from owns nothing
        EXPECT_EQ(second.get(), sessionHandle);
        vexa_bool transacted = VEXA_TRUE;
        // Inside the scope the session handle still resolves.
        EXPECT_EQ(vexaSession_GetTransacted(sessionHandle, &transacted), VEXA_OK);
    }
    // Both owners are gone: their handles no longer resolve.
    vexa_bool transacted = VEXA_FALSE;
    // Leaving the scope closed the session once, through second, and closed the connection, so
    // both raw handles now fail.
    EXPECT_NE(vexaSession_GetTransacted(sessionHandle, &transacted), VEXA_OK);
    EXPECT_NE(vexaConnection_Start(connectionHandle), VEXA_OK);
}

}  // namespace
