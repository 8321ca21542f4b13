// The admin engine over real sockets: requests sent to "$sys.admin" by a
// logged-in client are answered on its temporary queue.
#include "broker_fixture.h"

#include "admin/admin_control.h"
#include "admin/message_io.h"
#include "admin_hook.h"
#include "message/message.h"
#include "message/stream.h"

#include <gtest/gtest.h>

namespace vexts::test {
namespace {

using admin::Fields;
using admin::MapWriter;

// A logged-in client creates a temporary queue, consumes from it, and sends admin frames that name
// it; each reply arrives as a delivery on that queue.
TEST(AdminOverSockets, RequestsAreAnsweredOnTheTemporaryQueue) {
    TestServer server;
    server.addUser("admin", "");
    server.start();
    BrokerClient c(server.port());
    ASSERT_TRUE(c.open());
    int64_t s = c.session(22);
    const std::string tmp = "$TMP$.ADMIN.1";
    Props t;
    t.set("dest", Value::string(tmp));
    t.set("dtype", Value::intv(1));
    t.set("sessid", Value::longv(s));
    t.set("conid", Value::longv(c.conid));
    // post sends with request ID 0 and waits for nothing; the consumer call after it gets a reply
    // of its own.
    c.post(wire::kCreateTemp, t);
    ASSERT_GT(c.consumer(s, tmp), 0);

    // adminFrame takes the request kind, a number that the reply echoes as arseq, and the queue to
    // reply on.
    c.send(adminFrame(18, 1, tmp, [](MapWriter& w) { w.text("dn", "orders").int32("dt", 1).boolean("secure", true); }));
    auto created = c.next();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->kind, 5);
    Fields props = Fields::properties(created->msg);
    EXPECT_EQ(props.integer("arseq"), 1);
    EXPECT_EQ(props.integer("status"), 0);
    EXPECT_EQ(props.boolean("changed"), true);

    adminReplyLate(*server.broker(), 200, 10);
    c.send(adminFrame(10, 2, tmp, [](MapWriter& w) { w.int32("dt", 1).text("dn", "orders"); }));
    auto shown = c.next();
    ASSERT_TRUE(shown);
    EXPECT_EQ(Fields::properties(shown->msg).integer("arseq"), 2);
    EXPECT_EQ(Fields::properties(shown->msg).boolean("found"), true);
    EXPECT_EQ(Fields::body(shown->msg).integer("props"), (1 << 2) | (1 << 13) | (1 << 18));
    // The engine records the user who logged in, here admin.
    EXPECT_EQ(adminRequests(server).last->user, "admin");

    // Traffic the broker holds shows in the listing; configuring the name promotes it.
    Outgoing o;
    o.dest = "dyn";
    o.text = "12345";
    // A send to dyn, a name never configured; the broker holds the message, so the kind 12 listing
    // shows dyn with nm 1.
    ASSERT_TRUE(c.sendWaiting(o));
    c.send(adminFrame(12, 3, tmp, [](MapWriter& w) { w.int32("dt", 1).int32("permType", 4); }));
    auto listed = c.next();
    ASSERT_TRUE(listed);
    EXPECT_EQ(Fields::body(listed->msg).names(), std::vector<std::string>{"dyn"});
    auto dyn = Fields::body(listed->msg).map("dyn");
    ASSERT_TRUE(dyn);
    EXPECT_EQ(dyn->integer("nm"), 1);
    EXPECT_EQ(dyn->integer("props"), 1 << 18);  // neither static nor temporary
    // Request 18 on a name the broker already holds reports promoted true.
    c.send(adminFrame(18, 4, tmp, [](MapWriter& w) { w.text("dn", "dyn").int32("dt", 1); }));
    auto promoted = c.next();
    ASSERT_TRUE(promoted);
    EXPECT_EQ(Fields::body(promoted->msg).boolean("promoted"), true);
    // After request 14 on dyn, request 10 shows nm 0.
    c.send(adminFrame(14, 5, tmp, [](MapWriter& w) { w.text("dn", "dyn").int32("dt", 1); }));
    ASSERT_TRUE(c.next());
    c.send(adminFrame(10, 6, tmp, [](MapWriter& w) { w.int32("dt", 1).text("dn", "dyn"); }));
    auto purged = c.next();
    ASSERT_TRUE(purged);
    EXPECT_EQ(Fields::body(purged->msg).integer("nm"), 0);

    // After request 198 the broker closes the connection.
    c.send(adminFrame(198, 7, tmp));
    EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
}  // namespace vexts::test
