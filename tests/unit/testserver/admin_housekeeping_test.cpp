// The test server's answers to the stored-message, transaction and
// housekeeping requests: malformed requests are refused with a reason, the
// others change and report the server's real state.
#include "admin_exchange.h"

#include "vexa/internal/xid.h"

#include <gtest/gtest.h>

namespace vexts::test {
namespace {

// Each case runs on a fresh exchange and must fail with VEXA_INVALID_ARG and exactly the given
// text; an empty mid counts as missing, and store 3 is refused by 125 even though 126 accepts it
// in FreshStoresAndMarks.
TEST(AdminHousekeeping, MalformedRequestsAreRefused) {
    struct Case {
        int code;
        std::function<void(admin::MapWriter&)> fill;
        std::string err;
    };
    const Case cases[] = {
        {110, {}, "message ID not specified"},
        {111, [](admin::MapWriter& w) { w.text("mid", ""); }, "message ID not specified"},
        {112, {}, "correlation ID not specified"},
        {201, {}, "transaction identifier missing or malformed"},
        {125, [](admin::MapWriter& w) { w.int32("store", 3); }, "invalid store type 3"},
        {125, [](admin::MapWriter& w) { w.int32("store", 1).int64("time", -1); }, "negative time limit"},
        {126, {}, "invalid store type 0"},
        {990, [](admin::MapWriter& w) { w.boolean("can", false); }, "mark name not specified"},
        {990, [](admin::MapWriter& w) { w.text("mnm", "M").boolean("can", false); }, "failure mark field 'im' missing"},
        {990,
         [](admin::MapWriter& w) {
             // This last case supplies every field the earlier 990 case asked for, so validation
             // gets past the missing-field check and fails on the values as a whole.
             w.text("mnm", "M").boolean("can", false).int32("im", 3).int32("is", 1).int32("ms", 0).int32("ic", 1)
                 .int32("fc", 1).int32("ft", 0);
         },
         "invalid failure mark"},
    };
    for (const Case& c : cases) {
        AdminExchange ex;
        auto out = ex.send(c.code, c.fill);
        const auto& r = out.reply();
        EXPECT_EQ(r.status(), VEXA_INVALID_ARG) << c.code;
        EXPECT_EQ(r.err(), c.err) << c.code;
    }
}

// Registers two prepared transactions; the third call, with a 129-byte gtrid, returns false and
// adds nothing, so only two are listed.
TEST(AdminHousekeeping, TransactionsListedWithTheirState) {
    AdminExchange ex;
    ASSERT_TRUE(addPreparedTransaction(*ex.broker, 3, "g", "bq", 'H'));
    ASSERT_TRUE(addPreparedTransaction(*ex.broker, 4, "", "", 'P'));
    EXPECT_FALSE(addPreparedTransaction(*ex.broker, 4, std::string(129, 'x'), ""));
    auto out = ex.send(200);
    const auto& r = out.reply();
    EXPECT_EQ(r.status(), 0);
    int32_t count = 0;
    // The reply carries each transaction as xid properties; in the first one, data holds gtrid and
    // bqual back to back: "g" + "bq" = "gbq", with lengths 1 and 2.
    ASSERT_EQ(vex::_vexaXid_CountProperties(vex::_vexaXid_MessageGetter, r.msg.get(), &count), VEXA_OK);
    ASSERT_EQ(count, 2);
    vexaXid x{};
    int32_t state = 0;
    ASSERT_EQ(vex::_vexaXid_GetProperty(vex::_vexaXid_MessageGetter, r.msg.get(), &x, &state, 0), VEXA_OK);
    EXPECT_EQ(x.formatID, 3);
    EXPECT_EQ(x.gtrid_length, 1);
    EXPECT_EQ(x.bqual_length, 2);
    EXPECT_EQ(std::string(x.data, 3), "gbq");
    EXPECT_EQ(state, 'H');

    // Rollback by an identifier that matches none leaves the list alone.
    auto rollback = [&](int32_t format, const std::string& g, const std::string& b) {
        OwnedMsg req = admin::newMapMessage();
        vexaMsg_SetIntProperty(req.get(), "code", 202);
        vexaXid id{};
        std::string data = g + b;
        EXPECT_EQ(vex::_vexaXid_Init(&id, format, static_cast<int32_t>(g.size()), static_cast<int32_t>(b.size()),
                                     data.data()),
                  VEXA_OK);
        EXPECT_EQ(vex::_vexaXid_SetProperty(vex::_vexaXid_MessageSetter, req.get(), &id, 0, 0), VEXA_OK);
        return ex.call(req.get()).reply().status();
    };
    // "gb" + "q" gives the same bytes "gbq" as the stored xid, but with lengths 2 and 1 instead of
    // 1 and 2, so matching must compare the lengths too and finds nothing.
    EXPECT_EQ(rollback(3, "gb", "q"), VEXA_NOT_FOUND);
    EXPECT_EQ(rollback(3, "g", "bq"), 0);
    // The first matching rollback removed the transaction, so repeating it finds nothing.
    EXPECT_EQ(rollback(3, "g", "bq"), VEXA_NOT_FOUND);
    // prepared is read directly under the broker's mutex; only the format-4 transaction is left.
    std::lock_guard lock(ex.broker->mu);
    ASSERT_EQ(ex.broker->prepared.size(), 1u);
    EXPECT_EQ(ex.broker->prepared.front().xid.formatID, 4);
}

// The configuration file holds the transactions still prepared: one ended
// through the admin requests does not come back after a commit and a restart.
TEST(AdminHousekeeping, CommitWritesTheTransactionsStillPrepared) {
    // Lines read "transaction FORMAT GTRID BQUAL [STATE]" with percent escapes and "" for an empty
    // part: the second has gtrid "a b%", an empty bqual and state C; the third has a 2-byte gtrid,
    // bqual "x/" and no state.
    std::string path = freshFolder("transactions") + "/server.conf";
    std::ofstream(path) << "transaction 0 abc AB\n"
                           "transaction 17 a%20b%25 \"\" C\n"
                           "transaction -5 %00%FF x%2F\n";
    AdminExchange ex;
    std::string why;
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
    {
        std::lock_guard lock(ex.broker->mu);
        ASSERT_EQ(ex.broker->prepared.size(), 3u);
        EXPECT_EQ(ex.broker->prepared[1].state, 'C');
        // Four bytes: 0x00 and 0xFF from the gtrid, then "x/" from the bqual.
        EXPECT_EQ(std::string(ex.broker->prepared[2].xid.data, 4), std::string("\0\xFFx/", 4));
    }
    OwnedMsg commit = admin::newMapMessage();
    vexaMsg_SetIntProperty(commit.get(), "code", 201);
    vexaXid id{};
    // Format 0 with gtrid "abc" (3 bytes) and bqual "AB" (2 bytes) matches the first file line;
    // 201 ends it.
    ASSERT_EQ(vex::_vexaXid_Init(&id, 0, 3, 2, "abcAB"), VEXA_OK);
    ASSERT_EQ(vex::_vexaXid_SetProperty(vex::_vexaXid_MessageSetter, commit.get(), &id, 0, 0), VEXA_OK);
    ASSERT_EQ(ex.call(commit.get()).reply().status(), 0);
    // The rewritten file drops the ended transaction and keeps the escapes still needed; "x%2F"
    // comes back as "x/", and the line that had no state is written with P.
    ASSERT_TRUE(adminCommit(*ex.broker, &why)) << why;
    std::string saved = readFile(path);
    EXPECT_EQ(saved.find("abc"), std::string::npos) << saved;
    EXPECT_NE(saved.find("transaction 17 a%20b%25 \"\" C\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("transaction -5 %00%FF x/ P\n"), std::string::npos) << saved;

    AdminExchange again;
    ASSERT_TRUE(adminLoadConfig(*again.broker, path, nullptr, &why)) << why;
    {
        // Released before the loads below: the engine's lock comes before the broker's.
        std::lock_guard lock(again.broker->mu);
        // A new broker reading the rewritten file gets only the two survivors, and gtrid_length 2
        // confirms that %00%FF decoded to two bytes.
        ASSERT_EQ(again.broker->prepared.size(), 2u);
        EXPECT_EQ(again.broker->prepared[0].xid.formatID, 17);
        EXPECT_EQ(again.broker->prepared[1].xid.formatID, -5);
        EXPECT_EQ(again.broker->prepared[1].xid.gtrid_length, 2);
    }

    // Each bad line replaces the whole file: a missing bqual, a non-numeric format, the bad escape
    // %G1, a two-letter state, and a format above the 32-bit range.
    for (const char* bad : {"transaction 1 a", "transaction x a b", "transaction 1 %G1 b", "transaction 1 a b PP",
                            "transaction 99999999999 a b"}) {
        std::ofstream(path) << bad << "\n";
        EXPECT_FALSE(adminLoadConfig(*again.broker, path, nullptr, &why)) << bad;
    }
}

TEST(AdminHousekeeping, FreshStoresAndMarks) {
    AdminExchange ex;
    // A fresh store 3 reports 1 MiB of file size and 1 MiB free for both suffixes, with nothing
    // used, stored or swapped.
    auto dbOut = ex.send(126, [](admin::MapWriter& w) { w.int32("store", 3); });
    const auto& db = dbOut.reply();
    EXPECT_EQ(db.status(), 0);
    for (const char* suffix : {"S", "A"}) {
        std::string s = suffix;
        EXPECT_EQ(db.body().integer(("filesize" + s).c_str()), 1024 * 1024) << s;
        EXPECT_EQ(db.body().integer(("freespace" + s).c_str()), 1024 * 1024) << s;
        EXPECT_EQ(db.body().integer(("usedspace" + s).c_str()), 0) << s;
        EXPECT_EQ(db.body().integer(("msgcount" + s).c_str()), 0) << s;
        EXPECT_EQ(db.body().integer(("swappedcount" + s).c_str()), 0) << s;
    }
    // The compaction reply gives sizes as text, so 1048576 bytes reads "1.0 MB" before and after,
    // with nothing compacted or timed out.
    auto compactOut = ex.send(125, [](admin::MapWriter& w) { w.int32("store", 2).int64("time", 0); });
    const auto& compacted = compactOut.reply();
    EXPECT_EQ(compacted.body().text("oldSize"), "1.0 MB");
    EXPECT_EQ(compacted.body().text("newSize"), "1.0 MB");
    EXPECT_EQ(compacted.body().integer("compacted"), 0);
    EXPECT_EQ(compacted.body().integer("timedOut"), 0);

    // Cancelling a mark that does not exist still succeeds, reports found=false and echoes
    // cancel=true.
    auto cancel = ex.send(990, [](admin::MapWriter& w) { w.text("mnm", "NONE").boolean("can", true); });
    EXPECT_EQ(cancel.reply().status(), 0);
    EXPECT_EQ(cancel.reply().props().boolean("found"), false);
    EXPECT_EQ(cancel.reply().props().boolean("cancel"), true);
}

}  // namespace
}  // namespace vexts::test
