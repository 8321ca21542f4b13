// Topics and queues through the admin engine: create, show one, list with
// patterns, property changes with inheritance, purge and delete.
#include "admin_exchange.h"

#include "admin/destinations.h"

namespace vexts::test {
namespace {

// Values of the "dt" field: 1 is a queue and 2 is a topic, matching the "Queue" and "Topic"
// wording of the error messages.
constexpr int kQ = 1, kT = 2;

// Builds a mask for comparing the "props" and "propsex" bit fields; bit(13) is 8192.
int bit(int n) { return 1 << n; }

class AdminDestinations : public ::testing::Test {
protected:
    AdminExchange ex;

    // Code 18 creates a destination. When props is empty, only dn and dt are sent.
    AdminOutcome create(int dt, const std::string& name, const std::function<void(MapWriter&)>& props = {}) {
        return ex.send(18, [&](MapWriter& w) {
            w.text("dn", name).int32("dt", dt);
            if (props) props(w);
        });
    }
    // Code 10 shows one destination, and code 13 changes properties with pop: 1 adds, -1 removes
    // and 0 sets the whole set; other values such as 5 are refused.
    AdminOutcome show(int dt, const std::string& name) {
        return ex.send(10, [&](MapWriter& w) { w.int32("dt", dt).text("dn", name); });
    }
    AdminOutcome change(int dt, const std::string& name, int pop, const std::function<void(MapWriter&)>& props) {
        return ex.send(13, [&](MapWriter& w) {
            w.text("dn", name).int32("dt", dt).int32("pop", pop);
            props(w);
        });
    }
    // Code 12 lists destinations, with optional pattern and permType filters; the body's field
    // names, one per destination, are returned in order.
    std::vector<std::string> list(int dt, std::optional<std::string> pattern = {}, std::optional<int> perm = {}) {
        auto out = ex.send(12, [&](MapWriter& w) {
            w.int32("dt", dt);
            if (pattern) w.text("pattern", *pattern);
            if (perm) w.int32("permType", *perm);
        });
        EXPECT_EQ(out.reply().status(), 0);
        return out.reply().body().names();
    }
};

TEST_F(AdminDestinations, CreateThenShowReportsEveryPropertyWithItsType) {
    auto created = create(kQ, "orders", [](MapWriter& w) {
        w.boolean("secure", true).boolean("failsafe", false).boolean("global", true).boolean("exclusive", true);
        w.boolean("sname", true).boolean("snameenf", false).byte("mtr", 3);
        // Implicit names are kept in the order sent, with duplicates dropped.
        w.map("implist", nameList({"A", "B", "a"}));
        w.int64("mb", 10240).int64("mm", 100).int32("op", 2).int64("fcs", 1).int32("pf", -1).int32("mrd", 3);
        w.int64("expy", -1);
    });
    EXPECT_EQ(created.reply().status(), 0);
    EXPECT_EQ(created.reply().body().boolean("promoted"), false);
    EXPECT_TRUE(created.reply().changed());

    auto out = show(kQ, "orders");
    const auto& r = out.reply();
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.props().boolean("found"), true);
    Fields b = r.body();
    EXPECT_EQ(b.text("dn"), "orders");
    EXPECT_EQ(b.typeOf("props"), VEXA_FIELD_TYPE_INT);
    // Bits 13 (secure) and 11 (global) join bit 2, which every non-temporary destination shown
    // here carries; failsafe false leaves bit 9 clear, and setting pf keeps bit 18 off.
    EXPECT_EQ(b.integer("props"), bit(2) | bit(7) | bit(11) | bit(13) | bit(24));
    // There is no wildcard parent, so nothing is inherited.
    EXPECT_EQ(b.integer("propsex"), 0);
    // Each property comes back with a fixed wire type; for example, "mtr" is a byte and "implist"
    // a nested map.
    const std::pair<const char*, int> types[] = {
        {"cc", VEXA_FIELD_TYPE_INT},   {"cd", VEXA_FIELD_TYPE_INT},  {"nm", VEXA_FIELD_TYPE_LONG},
        {"ps", VEXA_FIELD_TYPE_LONG},  {"npm", VEXA_FIELD_TYPE_LONG}, {"mb", VEXA_FIELD_TYPE_LONG},
        {"mm", VEXA_FIELD_TYPE_LONG},  {"op", VEXA_FIELD_TYPE_INT},  {"fcs", VEXA_FIELD_TYPE_LONG},
        {"pf", VEXA_FIELD_TYPE_INT},   {"mrd", VEXA_FIELD_TYPE_INT}, {"mtr", VEXA_FIELD_TYPE_BYTE},
        {"expy", VEXA_FIELD_TYPE_LONG}, {"implist", VEXA_FIELD_TYPE_MSG},
    };
    for (auto [name, type] : types) EXPECT_EQ(b.typeOf(name), type) << name;
    EXPECT_EQ(b.integer("mb"), 10240);
    EXPECT_EQ(b.integer("mm"), 100);
    EXPECT_EQ(b.integer("op"), 2);
    EXPECT_EQ(b.integer("fcs"), 1);
    EXPECT_EQ(b.integer("pf"), -1);
    EXPECT_EQ(b.integer("mrd"), 3);
    EXPECT_EQ(b.integer("mtr"), 3);
    EXPECT_EQ(b.integer("expy"), -1);
    // No export list was sent, and "crid" appears only on temporary destinations.
    EXPECT_FALSE(b.has("explist"));
    EXPECT_FALSE(b.has("crid"));
    Fields imp = *b.map("implist");
    EXPECT_EQ(imp.boolean("inh"), false);
    EXPECT_EQ(imp.text("t0"), "A");
    EXPECT_EQ(imp.text("t1"), "B");
    EXPECT_FALSE(imp.has("t2"));  // "a" repeats "A"

    auto again = create(kQ, "orders");
    EXPECT_EQ(again.reply().status(), VEXA_ALREADY_EXISTS);
    EXPECT_EQ(again.reply().err(), "Queue 'orders' already exists");
    // The same name as a topic is another destination.
    EXPECT_EQ(create(kT, "orders").reply().status(), 0);
    // Showing an unknown destination is not an error: status 0, found false and an empty body.
    auto missing = show(kT, "nothing");
    EXPECT_EQ(missing.reply().status(), 0);
    EXPECT_EQ(missing.reply().props().boolean("found"), false);
    EXPECT_TRUE(missing.reply().body().names().empty());
}

TEST_F(AdminDestinations, BadCreatesAreRefusedWithTheirReason) {
    struct Case {
        int dt;
        const char* name;
        std::function<void(MapWriter&)> props;
        int status;
        const char* err;
    };
    // Each row gives a refused create, with its expected status and exact error text.
    const Case cases[] = {
        {kT, "t", [](MapWriter& w) { w.boolean("exclusive", true); }, VEXA_INVALID_ARG, "exclusive is a queue property"},
        {kT, "t", [](MapWriter& w) { w.int32("mrd", 2); }, VEXA_INVALID_ARG, "topics do not support maxRedelivery"},
        {kT, "t", [](MapWriter& w) { w.int32("pf", -1); }, VEXA_INVALID_ARG, "topics do not support prefetch=none"},
        {kQ, "q", [](MapWriter& w) { w.map("explist", nameList({"x"})); }, VEXA_INVALID_ARG, "queues do not support export"},
        {kQ, "q", [](MapWriter& w) { w.boolean("sname", true).boolean("snameenf", true); }, VEXA_INVALID_ARG,
         "sender_name and sender_name_enforced exclude each other"},
        {kQ, "q", [](MapWriter& w) { w.int32("op", 3); }, VEXA_INVALID_ARG, "invalid overflowPolicy"},
        {kQ, "q", [](MapWriter& w) { w.int64("mb", -5); }, VEXA_INVALID_ARG, "limits must not be negative"},
        {kQ, "q", [](MapWriter& w) { w.int32("mtr", 2); }, VEXA_INVALID_ARG, "invalid trace"},
        {kQ, "a..b", {}, VEXA_INVALID_NAME, "invalid destination name 'a..b'"},
        {kQ, "a.>.b", {}, VEXA_INVALID_NAME, "invalid destination name 'a.>.b'"},
        {kQ, "a.b*", {}, VEXA_INVALID_NAME, "invalid destination name 'a.b*'"},
        {kQ, "$TMP$.x", {}, VEXA_INVALID_NAME, "invalid destination name '$TMP$.x'"},
        {kQ, "", {}, VEXA_INVALID_ARG, "destination name not specified"},
        {3, "q", {}, VEXA_INVALID_ARG, "invalid destination type"},
    };
    for (const auto& c : cases) {
        auto out = create(c.dt, c.name, c.props);
        EXPECT_EQ(out.reply().status(), c.status) << c.err;
        EXPECT_EQ(out.reply().err(), c.err);
        // A refused create must not mark the configuration as changed.
        EXPECT_FALSE(out.reply().changed()) << c.err;
    }
    // Neither listing has entries, so no refused create left anything behind.
    EXPECT_TRUE(list(kQ).empty());
    EXPECT_TRUE(list(kT).empty());
}

TEST_F(AdminDestinations, WildcardParentsLendTheirPropertiesMarkedInherited) {
    create(kT, "news.>", [](MapWriter& w) {
        w.boolean("secure", true).int64("mb", 4096).int64("fcs", 10).byte("mtr", 1).int64("mm", 7).int32("op", 1);
        w.int64("expy", 5000).int32("pf", 9).map("explist", nameList({"dx"}));
    });
    // news.sport sets only failsafe and maxMsgs itself; the rest of the expected values come from
    // "news.>".
    create(kT, "news.sport", [](MapWriter& w) { w.boolean("failsafe", true).int64("mm", 3); });
    auto o1 = show(kT, "news.sport");
    Fields b = o1.reply().body();
    // secure set and inherited (13, 14); failsafe set here (9); maxbytes (17) and prefetch (18) inherited.
    EXPECT_EQ(b.integer("props"), bit(2) | bit(9) | bit(13) | bit(14) | bit(17) | bit(18));
    // flowControl, trace, expiration and overflowPolicy inherited; maxMsgs is its own.
    EXPECT_EQ(b.integer("propsex"), bit(0) | bit(2) | bit(3) | bit(5));
    EXPECT_EQ(b.integer("mb"), 4096);
    EXPECT_EQ(b.integer("mm"), 3);
    EXPECT_EQ(b.integer("pf"), 9);
    // Inherited lists are marked with inh true.
    EXPECT_EQ(b.map("explist")->boolean("inh"), true);
    EXPECT_EQ(b.map("explist")->text("t0"), "dx");
    EXPECT_FALSE(b.has("implist"));
    // Neither the parent nor the child sets maxRedelivery, so no value is shown.
    EXPECT_FALSE(b.has("mrd"));
    EXPECT_EQ(b.typeOf("inct"), VEXA_FIELD_TYPE_LONG);
    // Without any prefetch set, the server default shows as inherited.
    create(kQ, "plain");
    auto o2 = show(kQ, "plain");
    Fields q = o2.reply().body();
    // A plain queue carries only bit 2 and the inherited-prefetch bit 18, and shows the default
    // prefetch value.
    EXPECT_EQ(q.integer("props"), bit(2) | bit(18));
    EXPECT_EQ(q.integer("pf"), admin::kDefaultQueuePrefetch);
}

TEST_F(AdminDestinations, SetAddAndRemovePropertiesFollowTheirOperation) {
    create(kQ, "q", [](MapWriter& w) {
        w.boolean("secure", true).int64("mb", 100).int32("pf", 4).map("implist", nameList({"a", "b"}));
    });
    // Committing first means changed() below reflects only the addprop that follows.
    ex.send(199);
    // addprop names only what it adds.
    auto added = change(kQ, "q", 1, [](MapWriter& w) {
        w.boolean("global", true).int64("mm", 50).map("implist", nameList({"B", "c"}));
    });
    EXPECT_EQ(added.reply().props().boolean("found"), true);
    EXPECT_TRUE(added.reply().changed());
    auto o3 = show(kQ, "q");
    Fields b = o3.reply().body();
    // Bit 18 stays off because pf 4 was set at creation.
    EXPECT_EQ(b.integer("props"), bit(2) | bit(11) | bit(13));
    EXPECT_EQ(b.integer("mb"), 100);
    EXPECT_EQ(b.integer("mm"), 50);
    EXPECT_EQ(b.map("implist")->text("t2"), "c");
    EXPECT_FALSE(b.map("implist")->has("t3"));
    // removeprop clears what it names, whatever value comes with it.
    change(kQ, "q", -1, [](MapWriter& w) { w.boolean("secure", false).int64("mb", 0).map("implist", nameList({"A"})); });
    auto o4 = show(kQ, "q");
    b = o4.reply().body();
    EXPECT_EQ(b.integer("props"), bit(2) | bit(11));
    EXPECT_EQ(b.integer("mb"), 0);
    EXPECT_EQ(b.map("implist")->text("t0"), "b");
    // setprop states the whole set: everything not sent is cleared.
    change(kQ, "q", 0, [](MapWriter& w) {
        w.boolean("global", false).boolean("failsafe", true).boolean("secure", false).int64("mb", 0).int32("pf", 0);
        w.byte("mtr", 0);
    });
    auto o5 = show(kQ, "q");
    b = o5.reply().body();
    EXPECT_EQ(b.integer("props"), bit(2) | bit(9) | bit(18));
    EXPECT_EQ(b.integer("mm"), 0);
    EXPECT_EQ(b.integer("pf"), admin::kDefaultQueuePrefetch);
    EXPECT_FALSE(b.has("implist"));
    // Unknown destinations are reported as not found; invalid changes leave the old set.
    auto unknown = change(kQ, "nope", 1, [](MapWriter& w) { w.boolean("secure", true); });
    EXPECT_EQ(unknown.reply().status(), 0);
    EXPECT_EQ(unknown.reply().props().boolean("found"), false);
    auto bad = change(kQ, "q", 1, [](MapWriter& w) { w.boolean("sname", true).boolean("snameenf", true); });
    EXPECT_EQ(bad.reply().status(), VEXA_INVALID_ARG);
    EXPECT_EQ(show(kQ, "q").reply().body().integer("props"), bit(2) | bit(9) | bit(18));
    // pop 5 is neither add, remove nor set, so it is refused.
    EXPECT_EQ(change(kQ, "q", 5, [](MapWriter&) {}).reply().status(), VEXA_INVALID_ARG);
}

TEST_F(AdminDestinations, ListingsFilterByPatternAndKind) {
    for (const char* n : {"a.b", "a.c.d", "a.>", "b", "A.b"}) create(kQ, n);
    create(kT, "a.b");
    {
        std::lock_guard lock(ex.broker->mu);
        // The second field, 42, is reported back as the destination's "crid".
        ex.broker->tempDests["$TMP$.x.1"] = Broker::TempDest{kQ, 42, 1};
    }
    using V = std::vector<std::string>;
    // Names are ordered bytewise, so "$TMP$.x.1" comes before "A.b", which comes before the
    // lowercase names, and "a.>" comes before "a.b".
    EXPECT_EQ(list(kQ), (V{"$TMP$.x.1", "A.b", "a.>", "a.b", "a.c.d", "b"}));
    // "a.*" matches exactly one element after "a", which includes the queue literally named "a.>".
    EXPECT_EQ(list(kQ, "a.*"), (V{"a.>", "a.b"}));
    EXPECT_EQ(list(kQ, "a.>"), (V{"a.>", "a.b", "a.c.d"}));
    EXPECT_EQ(list(kQ, "b"), (V{"b"}));
    EXPECT_EQ(list(kQ, ">", 6), (V{"A.b", "a.>", "a.b", "a.c.d", "b"}));  // notemp
    EXPECT_EQ(list(kQ, ">", 2), (V{"A.b", "a.>", "a.b", "a.c.d", "b"}));  // static
    EXPECT_TRUE(list(kQ, ">", 4).empty());                                // dynamic
    EXPECT_EQ(list(kT), (V{"a.b"}));
    EXPECT_TRUE(list(kQ, "zzz").empty());

    // Each entry is the destination's information map.
    auto out = ex.send(12, [](MapWriter& w) { w.int32("dt", kQ); });
    // The body is keyed by destination name, with each value the same map that show returns.
    Fields tmp = *out.reply().body().map("$TMP$.x.1");
    EXPECT_EQ(tmp.integer("props"), bit(1) | bit(18));
    EXPECT_EQ(tmp.integer("crid"), 42);
    EXPECT_EQ(out.reply().body().map("a.b")->integer("props"), bit(2) | bit(18));
    // Temporary destinations belong to their connection.
    auto del = ex.send(16, [](MapWriter& w) { w.text("dn", "$TMP$.x.1").int32("dt", kQ); });
    EXPECT_EQ(del.reply().status(), VEXA_NOT_PERMITTED);
    EXPECT_EQ(del.reply().err(), "cannot delete temporary queue '$TMP$.x.1'");
}

TEST_F(AdminDestinations, DeleteAndPurgeFindTheirTargets) {
    for (const char* n : {"x.1", "x.2", "y"}) create(kQ, n);
    ex.send(199);
    auto purge = ex.send(14, [](MapWriter& w) { w.text("dn", "y").int32("dt", kQ); });
    EXPECT_EQ(purge.reply().status(), 0);
    EXPECT_EQ(purge.reply().props().boolean("found"), true);
    // Purging removes messages but not configuration, so nothing needs committing.
    EXPECT_FALSE(purge.reply().changed());
    auto purgeMissing = ex.send(14, [](MapWriter& w) { w.text("dn", "z").int32("dt", kQ); });
    EXPECT_EQ(purgeMissing.reply().status(), VEXA_NOT_FOUND);
    EXPECT_EQ(purgeMissing.reply().err(), "Queue 'z' not found");
    // Code 15 purges by pattern; here ">" covers every queue.
    EXPECT_EQ(ex.send(15, [](MapWriter& w) { w.text("pattern", ">").int32("dt", kQ); }).reply().status(), 0);

    auto del = ex.send(16, [](MapWriter& w) { w.text("dn", "y").int32("dt", kQ); });
    EXPECT_EQ(del.reply().status(), 0);
    EXPECT_EQ(del.reply().props().boolean("found"), true);
    EXPECT_TRUE(del.reply().changed());
    // The name exists only as a queue, so looking it up as a topic is not found.
    auto delTopic = ex.send(16, [](MapWriter& w) { w.text("dn", "x.1").int32("dt", kT); });
    EXPECT_EQ(delTopic.reply().status(), VEXA_NOT_FOUND);
    EXPECT_EQ(delTopic.reply().err(), "Topic 'x.1' not found");

    // Code 17 deletes by pattern; matching nothing is not an error, only found false.
    auto none = ex.send(17, [](MapWriter& w) { w.text("pattern", "nothing.>").int32("dt", kQ); });
    EXPECT_EQ(none.reply().status(), 0);
    EXPECT_EQ(none.reply().props().boolean("found"), false);
    // "x.*" takes x.1 and x.2; y was already deleted, so no queues are left.
    auto all = ex.send(17, [](MapWriter& w) { w.text("pattern", "x.*").int32("dt", kQ); });
    EXPECT_EQ(all.reply().props().boolean("found"), true);
    EXPECT_TRUE(list(kQ).empty());
}

// ">" needs at least one element after its prefix and "*" stands for exactly one element; matching
// is case-sensitive and never by prefix alone.
TEST(AdminDestinationNames, WildcardsMatchWholeElements) {
    using admin::wildcardMatch;
    EXPECT_TRUE(wildcardMatch(">", "a"));
    EXPECT_TRUE(wildcardMatch(">", "a.b.c"));
    EXPECT_TRUE(wildcardMatch("a.>", "a.b.c"));
    EXPECT_FALSE(wildcardMatch("a.>", "a"));
    EXPECT_TRUE(wildcardMatch("a.*.c", "a.b.c"));
    EXPECT_FALSE(wildcardMatch("a.*", "a.b.c"));
    EXPECT_FALSE(wildcardMatch("a.b", "a.B"));
    EXPECT_FALSE(wildcardMatch("a", "a.b"));
}

}  // namespace
}  // namespace vexts::test
