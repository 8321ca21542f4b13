// The admin engine's envelope: dispatch on `code`, `arseq`, `status`, `err`,
// `changed`, permissions, the request log and the reply faults.
#include "admin_exchange.h"

#include <atomic>

namespace vexts::test {
namespace {

// Each code gets a fresh exchange with arseq preset to code*10, so send's pre-increment makes the
// request carry code*10+1 (for 41: 410 becomes 411), and the reply must echo exactly that value.
TEST(AdminEnvelope, EveryKnownCodeIsAnsweredWithArseqStatusAndChanged) {
    // Codes whose groups have no state yet answer status 0 with an empty body.
    for (int code : {41, 207}) {
        AdminExchange ex;
        ex.arseq = code * 10;
        AdminOutcome out = ex.send(code);
        const auto& r = out.reply();
        EXPECT_EQ(r.props().integer("arseq"), code * 10 + 1) << code;
        EXPECT_EQ(r.status(), 0) << code;
        EXPECT_FALSE(r.props().has("err")) << code;
        // changed must be present as a boolean even when false, because the changed() helper also
        // reads false when the property is absent and so cannot tell the two apart.
        EXPECT_EQ(r.props().typeOf("changed"), VEXA_FIELD_TYPE_BOOL) << code;
        EXPECT_FALSE(r.changed());
        EXPECT_TRUE(r.body().names().empty()) << code;
        EXPECT_FALSE(out.closeLink);
    }
}

// Three malformed requests share one exchange, and each is refused with VEXA_INVALID_ARG.
TEST(AdminEnvelope, MalformedRequestsGetAFailingStatusWithText) {
    AdminExchange ex;
    // No handler matches 999, and the error text names the code.
    auto unknown = ex.send(999);
    EXPECT_EQ(unknown.reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(unknown.reply().err(), "unknown admin request code 999");

    // A hand-built request with no code property is still refused with a status, and its arseq of
    // 4 is echoed back.
    OwnedMsg noCode = admin::newMapMessage();
    vexaMsg_SetIntProperty(noCode.get(), "arseq", 4);
    auto out = ex.call(noCode.get());
    EXPECT_EQ(out.reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(out.reply().props().integer("arseq"), 4);

    // A reply to a request without arseq carries none; a wrongly typed field is named.
    OwnedMsg bad = admin::newMapMessage();
    // dt is written as text here, while every other request writes it with int32, so the type
    // check names that field; since this request has no arseq, the reply carries none either.
    vexaMsg_SetIntProperty(bad.get(), "code", 10);
    MapWriter(bad.get()).text("dt", "queue").text("dn", "q");
    auto typed = ex.call(bad.get());
    EXPECT_FALSE(typed.reply().props().has("arseq"));
    EXPECT_EQ(typed.reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(typed.reply().err(), "invalid type of field 'dt'");
}

// bob is not an administrator, so every code in the list is refused with the same text and the
// link stays open, even for 198, which otherwise closes it.
TEST(AdminEnvelope, OnlyAdministratorsMayRunCommands) {
    AdminExchange ex;
    ex.user = "bob";
    for (int code : {120, 18, 198, 199}) {
        auto out = ex.send(code, [](MapWriter& w) { w.int32("dt", 1).text("dn", "q"); });
        EXPECT_EQ(out.reply().status(), VEXA_NOT_PERMITTED) << code;
        EXPECT_EQ(out.reply().err(), "Not authorized to execute command.");
        EXPECT_FALSE(out.closeLink);
    }
    // Granting the flag lets the same user's 120 succeed; revoking it and then using an empty user
    // name both bring the refusal back.
    adminSetAdminUser(*ex.broker, "bob", true);
    // Lookup 10 then reports found=false for queue q, so the 18 that bob sent before the grant did
    // not create it.
    EXPECT_EQ(ex.send(120).reply().status(), 0);
    // The refused create made nothing.
    EXPECT_EQ(ex.send(10, [](MapWriter& w) { w.int32("dt", 1).text("dn", "q"); }).reply().props().boolean("found"),
              false);
    adminSetAdminUser(*ex.broker, "bob", false);
    EXPECT_EQ(ex.send(120).reply().status(), VEXA_NOT_PERMITTED);
    ex.user = "";  // anonymous
    EXPECT_EQ(ex.send(120).reply().status(), VEXA_NOT_PERMITTED);
}

TEST(AdminEnvelope, ChangedFollowsChangesAndCommit) {
    AdminExchange ex;
    // queue(name) returns a fill that writes dn=name and dt=1; the inner lambda captures the
    // string literal pointer by value.
    auto queue = [](const char* name) { return [name](MapWriter& w) { w.text("dn", name).int32("dt", 1); }; };
    EXPECT_FALSE(ex.send(120).reply().changed());
    // The changed flag belongs to the broker, not to the request: after one successful create,
    // later requests that change nothing also report true until a commit.
    EXPECT_TRUE(ex.send(18, queue("a")).reply().changed());
    EXPECT_TRUE(ex.send(120).reply().changed());  // still unsaved
    EXPECT_TRUE(adminChanged(*ex.broker));
    // 199 commits the pending change and answers status 0, changed=false and an empty body.
    auto commit = ex.send(199);
    EXPECT_EQ(commit.reply().status(), 0);
    EXPECT_FALSE(commit.reply().changed());
    EXPECT_TRUE(commit.reply().body().names().empty());
    // A failed change changes nothing; with save set, a change is committed at once.
    EXPECT_FALSE(ex.send(18, queue("a")).reply().changed());
    // With save set, send adds a boolean save=true property; the create of b is committed in the
    // same request, so its reply already says changed=false.
    ex.save = true;
    auto saved = ex.send(18, queue("b"));
    EXPECT_EQ(saved.reply().status(), 0);
    EXPECT_FALSE(saved.reply().changed());
}

// The callback registered with adminOnShutdown must run exactly once; 198 produces no reply at all
// and asks for the link to close.
TEST(AdminEnvelope, ShutdownIsNeverAnsweredAndClosesTheLink) {
    AdminExchange ex;
    std::atomic<int> calls{0};
    adminOnShutdown(*ex.broker, [&] { ++calls; });
    auto out = ex.send(198);
    EXPECT_TRUE(out.replies.empty());
    EXPECT_TRUE(out.closeLink);
    EXPECT_EQ(calls, 1);
}

TEST(AdminLog, CountsRequestsByCodeAndKeepsTheLastOne) {
    AdminExchange ex;
    // These three requests carry arseq 1, 2 and 3; only the third has save set.
    ex.send(120);
    ex.send(120);
    ex.save = true;
    ex.send(16, [](MapWriter& w) { w.text("dn", "orders").int32("dt", 1); });
    RequestLog log = adminRequests(*ex.broker);
    EXPECT_EQ(log.total, 3);
    // Only three requests are logged, so waiting for four gives up after the 1 ms limit and
    // returns false.
    EXPECT_FALSE(adminWaitRequests(*ex.broker, 4, std::chrono::milliseconds(1)));
    EXPECT_EQ(log.count(120), 2);
    EXPECT_EQ(log.count(16), 1);
    EXPECT_EQ(log.count(18), 0);
    ASSERT_TRUE(log.last);
    EXPECT_EQ(log.last->code, 16);
    // The last record is the third send, so its arseq is 3 and save is true; the user is the
    // exchange's default, "admin".
    EXPECT_EQ(log.last->arseq, 3);
    EXPECT_TRUE(log.last->save);
    EXPECT_EQ(log.last->user, "admin");
    EXPECT_EQ(log.last->body().text("dn"), "orders");
    EXPECT_EQ(log.last->body().integer("dt"), 1);
    // The line starts with the record's code, arseq, save flag (as 0 or 1) and user, then dumps
    // the message: properties in the order send set them (code, arseq, save), then body fields in
    // the order fill wrote them (dn, dt).
    EXPECT_EQ(adminRequestLine(*log.last),
              "code=16 arseq=3 save=1 user=admin: MapMessage={Header={ JMSDeliveryMode={PERSISTENT} JMSPriority={4}} "
              "Properties={\"code\"={int:16} \"arseq\"={int:3} \"save\"={boolean:true}} "
              "Body={\"dn\"={string:'orders'} \"dt\"={int:1}}");
    std::vector<std::string> lines;
    // The listener is called with each record logged after it is registered; only one request
    // follows, so exactly one line is expected.
    adminOnRequest(*ex.broker, [&](const AdminRequestRecord& r) { lines.push_back(adminRequestLine(r)); });
    ex.save = false;
    ex.send(120);
    ASSERT_EQ(lines.size(), 1u);
    // 36 is the exact length of the prefix "code=120 arseq=4 save=0 user=admin: ", so this
    // compares everything before the message dump.
    EXPECT_EQ(lines[0].substr(0, 36), "code=120 arseq=4 save=0 user=admin: ");
    // The total is now 4, so a zero timeout still succeeds at once.
    EXPECT_TRUE(adminWaitRequests(*ex.broker, 4, std::chrono::milliseconds(0)));
    // Clearing resets the total to 0 and empties last.
    adminClearRequests(*ex.broker);
    EXPECT_EQ(adminRequests(*ex.broker).total, 0);
    EXPECT_FALSE(adminRequests(*ex.broker).last);
}

// One row per fault spec: how many replies come back, whether the link closes, each reply's arseq
// (nullopt meaning the property is absent), and the last reply's delayMs, status and err (nullopt
// again meaning absent).
struct FaultCase {
    const char* spec;
    size_t replies;
    bool closeLink;
    std::vector<std::optional<int64_t>> arseqs;  // of each reply, in order
    int lastDelay;
    std::optional<int> status;  // of the last reply
    std::optional<std::string> err;
};

// Expected rows: stale-zero sends an extra reply with arseq 0 before the real one, stale-next
// sends one with 6 first, twice repeats 5, late:1500 sets delayMs 1500 on the reply, and in
// "status:6:go away: now" everything after the second colon, including a later colon, becomes err.
TEST(AdminFaults, EachFaultShapesTheRepliesOnce) {
    const FaultCase cases[] = {
        {"withhold", 0, false, {}, 0, {}, {}},
        {"late:1500", 1, false, {5}, 1500, 0, {}},
        {"twice", 2, false, {5, 5}, 0, 0, {}},
        {"stale-zero", 2, false, {0, 5}, 0, 0, {}},
        {"stale-next", 2, false, {6, 5}, 0, 0, {}},
        {"no-arseq", 1, false, {std::nullopt}, 0, 0, {}},
        {"no-status", 1, false, {5}, 0, std::nullopt, {}},
        {"status:27", 1, false, {5}, 0, 27, {}},
        {"status:6:go away: now", 1, false, {5}, 0, 6, "go away: now"},
        {"drop", 0, true, {}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        AdminExchange ex;
        // With arseq preset to 4, the faulted request carries 5 and the follow-up request carries
        // 6.
        ex.arseq = 4;
        AdminFault f;
        std::string why;
        ASSERT_TRUE(parseAdminFault(c.spec, &f, &why)) << why;
        adminAddFault(*ex.broker, f);
        auto out = ex.send(120);
        ASSERT_EQ(out.replies.size(), c.replies);
        EXPECT_EQ(out.closeLink, c.closeLink);
        // integer() returns an optional, so a nullopt row passes only when the reply has no arseq
        // property at all.
        for (size_t i = 0; i < c.replies; ++i) EXPECT_EQ(out.replies[i].props().integer("arseq"), c.arseqs[i]);
        if (c.replies > 0) {
            const auto& last = out.replies.back();
            EXPECT_EQ(last.delayMs, c.lastDelay);
            EXPECT_EQ(last.props().integer("status"), c.status);
            EXPECT_EQ(last.props().text("err"), c.err);
            // A refused request carries no data; the others are answered in full.
            EXPECT_EQ(last.body().has("server"), !c.status || *c.status == 0);
        }
        // One-shot: the next request is answered normally.
        auto next = ex.send(120);
        // Status 0 and arseq 6 on the follow-up show that the fault was used up by the single
        // request it shaped.
        EXPECT_EQ(next.reply().status(), 0);
        EXPECT_EQ(next.reply().props().integer("arseq"), 6);
    }
}

// Faults tied to code 16 and the commit fault stay queued until requests with their code arrive;
// faults for the same code are used one per request, in the order they were added.
TEST(AdminFaults, FaultsWaitForTheirCodeAndQueueInOrder) {
    AdminExchange ex;
    adminWithholdNextReply(*ex.broker, 16);
    adminReplyStatus(*ex.broker, 27, std::nullopt, 16);
    adminCommitStaysChanged(*ex.broker);
    // 120 matches none of the queued faults, so it gets its normal single reply.
    EXPECT_EQ(ex.send(120).replies.size(), 1u);  // connect's info passes untouched
    auto del = [](MapWriter& w) { w.text("dn", "q").int32("dt", 1); };
    EXPECT_TRUE(ex.send(16, del).replies.empty());
    // The second 16 gets the status-27 fault; because no text was given, the reply has no err
    // property.
    auto refused = ex.send(16, del);
    EXPECT_EQ(refused.reply().status(), 27);
    EXPECT_FALSE(refused.reply().props().has("err"));
    ex.send(18, del);
    // The commit fault makes the reply claim changed=true, yet adminChanged reads false, so the
    // save did happen; the next 199 is answered normally.
    auto commit = ex.send(199);
    EXPECT_EQ(commit.reply().status(), 0);
    EXPECT_TRUE(commit.reply().changed());
    EXPECT_FALSE(adminChanged(*ex.broker));  // it did save
    EXPECT_FALSE(ex.send(199).reply().changed());
    // A fault added and then cleared at once never touches the next request, which gets one reply.
    adminReplyTwice(*ex.broker);
    adminClearFaults(*ex.broker);
    EXPECT_EQ(ex.send(120).replies.size(), 1u);
}

// An int64 fault overrides only the listed reply body fields of its code; the two faults here
// apply to successive 126 requests, the second writing the full-range minimum value into a new
// field, and the third request is left untouched.
TEST(AdminFaults, Int64FaultSetsOneReplyField) {
    AdminExchange ex;
    AdminFault f;
    std::string why;
    ASSERT_TRUE(parseAdminFault("int64:filesizeS=0,freespaceS=-5@126", &f, &why)) << why;
    adminAddFault(*ex.broker, f);
    ASSERT_TRUE(parseAdminFault("int64:extra=-9223372036854775808@126", &f, &why)) << why;
    adminAddFault(*ex.broker, f);
    auto store = [](MapWriter& w) { w.int32("store", 3); };
    auto first = ex.send(126, store);
    EXPECT_EQ(first.reply().status(), 0);
    EXPECT_EQ(first.reply().body().integer("filesizeS"), 0);
    EXPECT_EQ(first.reply().body().integer("freespaceS"), -5);
    // 1048576 is the size a fresh store reports, so fields not named in the fault keep the
    // server's own values.
    EXPECT_EQ(first.reply().body().integer("filesizeA"), 1048576);  // the rest as the server answers
    EXPECT_FALSE(first.reply().body().has("extra"));
    EXPECT_EQ(ex.send(126, store).reply().body().integer("extra"), INT64_MIN);
    EXPECT_EQ(ex.send(126, store).reply().body().integer("filesizeS"), 1048576);
}

TEST(AdminFaults, ParsesTheProgramOptionText) {
    AdminFault f;
    std::string why;
    // The text before the colon selects the kind, the number after it becomes value, and "@16"
    // becomes the code.
    ASSERT_TRUE(parseAdminFault("late:250@16", &f, &why));
    EXPECT_EQ(f.kind, AdminFault::Kind::Late);
    EXPECT_EQ(f.value, 250);
    EXPECT_EQ(f.code, 16);
    // commit-changed gets code 199 with no "@" suffix.
    ASSERT_TRUE(parseAdminFault("commit-changed", &f, &why));
    EXPECT_EQ(f.code, 199);
    // Only a numeric suffix counts as a code, so "@host" stays in err and code remains 0, as it is
    // for the suffix-free specs that hit code 120 in the table test.
    ASSERT_TRUE(parseAdminFault("status:27:mail me@host", &f, &why));  // "@host" is no code
    EXPECT_EQ(f.err, "mail me@host");
    EXPECT_EQ(f.code, 0);
    // Refused specs include a missing or non-numeric value, a negative delay, an argument to
    // twice, @0 and @1000, an unknown kind, int64 lists with an empty name or value, trailing
    // junk, a value beyond int64, and a trailing or empty list entry.
    for (const char* bad : {"", "late", "late:x", "late:-1", "twice:2", "status", "status:abc", "withhold@0",
                            "withhold@1000", "explode", "int64", "int64:x", "int64:=1", "int64:x=", "int64:x=1y",
                            "int64:x=99999999999999999999", "int64:x=1,", "int64:x=1,,y=2"}) {
        EXPECT_FALSE(parseAdminFault(bad, &f, &why)) << bad;
        // Every refusal must also fill why with text containing "admin fault".
        EXPECT_NE(why.find("admin fault"), std::string::npos) << bad;
    }
}

}  // namespace
}  // namespace vexts::test
