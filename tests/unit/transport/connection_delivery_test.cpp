// Delivery of data frames by their delivery list, and the dispatch of the
// other frame kinds that need no server.
#include "transport/connection.h"

#include "foundation/globals.h"
#include "message/message.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vex;

namespace {

// Records every message delivered to it, and through sinkClosed tells the connection whether it
// still takes messages. Messages it received are released in its destructor, so delivered copies
// do not outlive the test.
class Sink : public vexaConsumerSink {
public:
    explicit Sink(bool closed = false) : closed_(closed) {}
    ~Sink() override {
        for (auto m : got) _vexaMsg_ReleasedDebug(m);
    }
    bool sinkClosed() const override { return closed_; }
    void sinkDeliver(vexaMsg message) override { got.push_back(message); }
    std::vector<vexaMsg> got;

private:
    bool closed_;
};

// A delivery of a message without body to the listed consumers.
std::vector<uint8_t> deliveryFrame(const std::vector<int64_t>& consumers, int64_t sequence, bool corruptCount = false) {
    Stream s(256);
    // Room for the fixed header is reserved first and filled by writeDxHeader once the total size
    // is known.
    s.reserve(kDxHeaderSize);
    s.writeByte(6);
    s.writeInt(0);
    s.writeByte(22);
    // The headers section length goes into a two-byte slot reserved here. It is patched afterwards
    // with the number of bytes written after the slot, and the delivery list below uses the same
    // scheme.
    size_t h = s.reserve(2);
    s.writeByte(4);  // priority
    s.writeByte(2);  // delivery mode
    s.writeByte(0);  // redelivered
    s.writeVarLong(7);  // origin session
    EXPECT_EQ(s.writeDestination(1, "orders"), VEXA_OK);
    s.writeVarLong(0);  // expiration
    EXPECT_EQ(s.writeShortAt(h, static_cast<int16_t>(s.position() - h - 2)), VEXA_OK);
    s.writeByte(25);
    size_t l = s.reserve(2);
    // corruptCount writes a count of 100 while only the real ids follow, so a reader that trusted
    // the count would run past the list.
    s.writeVarLong(corruptCount ? 100 : static_cast<int64_t>(consumers.size()));
    for (int64_t id : consumers) s.writeVarLong(id);
    EXPECT_EQ(s.writeShortAt(l, static_cast<int16_t>(s.position() - l - 2)), VEXA_OK);
    s.writeByte(26);
    s.writeVarLong(sequence);
    uint32_t total = 0;
    // total comes back as the whole frame's size and bounds the copy out of the stream.
    EXPECT_EQ(s.writeDxHeader(&total), VEXA_OK);
    return std::vector<uint8_t>(s.data(), s.data() + total);
}

class DeliveryTest : public ::testing::Test {
protected:
    // The library's globals must be allocated before any connection call is made.
    void SetUp() override { ASSERT_EQ(_vexa_Allocate(), VEXA_OK); }
    vexaConnectionImpl connection;
};

// Earlier consumers get copies, the last one the decoded message itself;
// closed and unknown consumers are passed over.
TEST_F(DeliveryTest, FansOutToTheListedConsumers) {
    auto a = std::make_shared<Sink>(), b = std::make_shared<Sink>(), closed = std::make_shared<Sink>(true);
    _vexaConnection_addConsumer(&connection, 1, a);
    _vexaConnection_addConsumer(&connection, 300, b);
    _vexaConnection_addConsumer(&connection, 5, closed);
    // Of the listed ids, 1 and 300 are open sinks, 5 is closed and 99 was never added. So exactly
    // a and b should receive one message each.
    auto frame = deliveryFrame({1, 5, 99, 300}, 4242);
    _vexaConnection_processDataMessage(&connection, frame.data(), static_cast<uint32_t>(frame.size()));
    ASSERT_EQ(a->got.size(), 1u);
    ASSERT_EQ(b->got.size(), 1u);
    EXPECT_TRUE(closed->got.empty());
    // Different pointers show that a got a separate copy rather than the same object. Both copies
    // carry the sequence and destination from the frame.
    EXPECT_NE(a->got[0], b->got[0]);
    EXPECT_EQ(a->got[0]->sequenceId, 4242u);
    EXPECT_EQ(b->got[0]->sequenceId, 4242u);
    ASSERT_TRUE(b->got[0]->destination);
    EXPECT_EQ(b->got[0]->destination->name, "orders");
}

// Nobody takes it: the message is released (the leak checker watches).
TEST_F(DeliveryTest, UnclaimedMessageIsReleased) {
    auto frame = deliveryFrame({8, 9}, 1);
    _vexaConnection_processDataMessage(&connection, frame.data(), static_cast<uint32_t>(frame.size()));
    SUCCEED();
}

// Lengths and counts past the frame's end drop the frame instead of reading on.
TEST_F(DeliveryTest, CorruptFramesAreDropped) {
    auto sink = std::make_shared<Sink>();
    _vexaConnection_addConsumer(&connection, 1, sink);
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(deliveryFrame({1}, 1, true));  // count larger than the list
    auto cut = deliveryFrame({1}, 1);
    cut.resize(cut.size() - 4);  // the frame ends inside the list
    bad.push_back(cut);
    auto longHeaders = deliveryFrame({1}, 1);
    // kDxHeaderSize + 6 is the first byte of the two-byte headers length reserved at h. Setting it
    // to 0x7F makes the section claim more bytes than the frame holds.
    longHeaders[kDxHeaderSize + 6] = 0x7F;  // headers length past the end
    bad.push_back(longHeaders);
    for (auto& frame : bad)
        _vexaConnection_processDataMessage(&connection, frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_TRUE(sink->got.empty());
}

TEST_F(DeliveryTest, FailureRepliesAndTheirTexts) {
    struct Case {
        int err;
        const char* desc;
        vexa_status status;
        const char* text;
    } cases[] = {
        {1, nullptr, VEXA_ILLEGAL_STATE, "Illegal state."},
        {3, nullptr, VEXA_INVALID_DESTINATION, "Invalid destination."},
        {19, nullptr, VEXA_NO_MEMORY, "Server is out of memory"},
        {27, nullptr, VEXA_NOT_PERMITTED, "Not permitted."},
        {52, nullptr, VEXA_DESTINATION_LIMIT_EXCEEDED, "Destination memory limit exceeded"},
        {53, nullptr, VEXA_MEM_LIMIT_EXCEEDED, "Server memory limit exceeded"},
        {107, nullptr, VEXA_TRANSACTION_ROLLBACK,
         "Transaction rolled back due to commit failure or after the fault-tolerant switch"},
        {77, nullptr, VEXA_EXCEPTION, "Operation failed"},
        {-1, nullptr, VEXA_EXCEPTION, "Operation failed"},
        {3, "no such queue", VEXA_INVALID_DESTINATION, "no such queue"},
    };
    for (auto& k : cases) {
        vexaMsg reply = nullptr;
        ASSERT_EQ(_vexaMsg_createWithType(&reply, kFrameFailure, true), VEXA_OK);
        // err -1 means the reply has no err property at all. Such a reply falls back to the
        // generic text, just like the unknown code 77.
        if (k.err != -1) {
            Field f;
            f.setName("err", false);
            f.type = kFieldInt;
            f.num.i = k.err;
            // The reply may have no property map yet, so one is created before the first put.
            if (!reply->props) reply->props = std::make_unique<FieldMap>();
            reply->props->put(std::move(f));
        }
        // When a desc is present it replaces the text, but the status still comes from err.
        if (k.desc != nullptr) {
            Field f;
            f.setName("desc", false);
            f.type = kFieldString;
            f.setString(k.desc);
            if (!reply->props) reply->props = std::make_unique<FieldMap>();
            reply->props->put(std::move(f));
        }
        std::string text;
        vexa_status st = VEXA_OK;
        _vexa_buildException(reply, &text, &st);
        EXPECT_EQ(st, k.status) << k.err;
        EXPECT_EQ(text, k.text) << k.err;
        _vexaMsg_ReleasedDebug(reply);
    }
    std::string text;
    vexa_status st = VEXA_OK;
    // A null reply stands for a connection with no answer from the server.
    _vexa_buildException(nullptr, &text, &st);
    EXPECT_EQ(st, VEXA_EXCEPTION);
    EXPECT_EQ(text, "Connection has been terminated by the server");
}

TEST(AttemptSettings, FloorsAndProperties) {
    ASSERT_EQ(_vexa_Allocate(), VEXA_OK);
    // Without properties, the defaults are 2 connect attempts, a delay of 250, a connect timeout
    // of 30000 and a request timeout of 60000.
    auto none = _vexaConnection_setConnectAttemptParms(std::nullopt);
    EXPECT_EQ(none.connectCount, 2);
    EXPECT_EQ(none.connectDelay, 250);
    EXPECT_EQ(none.connectTimeout, 30000);
    EXPECT_EQ(none.requestTimeout, 60000);
    std::vector<std::pair<std::string, int64_t>> props = {
        {"com.kavro.kavjms.connect.attemptcount", 5},
        {"com.kavro.kavjms.connect.attemptdelay", 10},
        {"com.kavro.kavjms.connect.attempt.timeout", 50},
        {"com.kavro.kavjms.reconnect.attemptdelay", 1000},
        {"com.kavro.kavjms.reconnect.attempttimeout", -5},
        {"com.kavro.kavjms.request.timeout", 0},
    };
    auto with = _vexaConnection_setConnectAttemptParms(props);
    EXPECT_EQ(with.connectCount, 5);
    // Values below a floor are raised: a delay of 10 becomes 250 and a timeout of 50 becomes 100.
    // The negative reconnect timeout falls back to 30000, and the unset reconnect count takes 2.
    EXPECT_EQ(with.connectDelay, 250);
    EXPECT_EQ(with.connectTimeout, 100);
    EXPECT_EQ(with.reconnectCount, 2);
    EXPECT_EQ(with.reconnectDelay, 1000);
    EXPECT_EQ(with.reconnectTimeout, 30000);  // none of its own: the library's
    EXPECT_EQ(with.requestTimeout, 0);         // the factory's "no limit"
}

}  // namespace
