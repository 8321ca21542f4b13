// A started test server with one user and raw messaging clients on it, and
// the small request pieces the broker tests share.
#pragma once

#include "broker_client.h"
#include "testserver.h"

#include "admin/message_io.h"
#include "admin_hook.h"
#include "message/message.h"
#include "message/stream.h"
#include "selector/selector.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace vexts::test {

// Compiles the text with the library's selector compiler. A returned value is an error and fails
// the current test, naming the text. The compiled bytes come back as a string, the form `selbytes`
// and Value::bytes take.
inline std::string selectorWire(const char* text) {
    std::vector<uint8_t> wire;
    EXPECT_FALSE(vex::Selector_compile(text, wire).has_value()) << text;
    return std::string(wire.begin(), wire.end());
}

// The sessid/consid pair that consumer-scoped requests carry: close, start delivery and credit.
inline Props consumerProps(int64_t sessid, int64_t consid) {
    Props p;
    p.set("sessid", Value::longv(sessid));
    p.set("consid", Value::longv(consid));
    return p;
}

// Announces a temporary destination of the client's connection (kind 45).
inline void createTemp(BrokerClient& c, int64_t sessid, const std::string& name, int type = 1) {
    // dtype 1 is the default queue type; tests pass 2 for topics. "conid" names the connection
    // that owns the destination.
    Props t;
    t.set("dest", Value::string(name));
    t.set("dtype", Value::intv(type));
    t.set("sessid", Value::longv(sessid));
    t.set("conid", Value::longv(c.conid));
    c.post(wire::kCreateTemp, t);
}

// An admin request frame: a map message to "$sys.admin" replying to `replyTo`.
inline std::vector<uint8_t> adminFrame(int code, int arseq, const std::string& replyTo,
                                const std::function<void(admin::MapWriter&)>& fill = {}) {
    // The request has delivery mode 22 and priority 9, and both destination and reply-to are
    // type-1 destinations. The optional `fill` writes the map body. The message is then serialized
    // with the library writer into the raw bytes a client sends.
    admin::OwnedMsg m = admin::newMapMessage();
    vexaMsg_SetIntProperty(m.get(), "code", code);
    vexaMsg_SetIntProperty(m.get(), "arseq", arseq);
    vexaMsg_SetDeliveryMode(m.get(), 22);
    vexaMsg_SetPriority(m.get(), 9);
    vex::_vexaMsg_setDestinationRef(m.get(), std::make_shared<vex::Destination>(1, kAdminQueue));
    vex::_vexaMsg_setReplyToRef(m.get(), std::make_shared<vex::Destination>(1, replyTo));
    if (fill) {
        admin::MapWriter w(m.get());
        fill(w);
    }
    vex::Stream s(256);
    vex::_vexaMsg_write(m.get(), s);
    return std::vector<uint8_t>(s.data(), s.data() + s.size());
}

// Each test builds and starts its own server with user "admin" and an empty password, so no broker
// state carries between tests. options() is virtual so that a derived fixture can change the
// server options before the server is built.
class BrokerServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestServer>(options());
        server->addUser("admin", "");
        server->start();
    }
    virtual ServerOptions options() { return {}; }

    // A failed open is recorded as a test failure, but the client is still returned.
    std::unique_ptr<BrokerClient> client(const std::string& clientId = "", bool start = true) {
        auto c = std::make_unique<BrokerClient>(server->port());
        EXPECT_TRUE(c->open(clientId, start));
        return c;
    }
    // Defaults to priority 4 on queue "q", the values most tests expect back.
    static Outgoing msg(std::string text, int priority = 4, std::string dest = "q") {
        Outgoing o;
        o.text = std::move(text);
        o.priority = priority;
        o.dest = std::move(dest);
        return o;
    }

    std::unique_ptr<TestServer> server;
};

}  // namespace vexts::test
