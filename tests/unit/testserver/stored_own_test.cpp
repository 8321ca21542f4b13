// Messages the server makes itself are kept without reading their frame back:
// every field and every delivery frame must be what reading it back gives.
#include "stored.h"

#include "message/message.h"
#include "message/stream.h"
#include "vexa/vexa.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexts {
namespace {

using Fill = std::function<void(vexaMsg)>;

// Creates an empty map message and lets the case's callback set its headers, properties and map
// entries. The caller owns the returned message and must destroy it.
vexaMsg mapMessage(const Fill& fill) {
    vexaMsg m = nullptr;
    EXPECT_EQ(vexaMapMsg_Create(&m), VEXA_OK);
    fill(m);
    return m;
}

// Serializes one delivery of m with fixed arguments, including two consumer ids. The frames from a
// kept message and a read-back message can then be compared byte for byte, so any field
// StoredMessage keeps differently shows up here.
std::vector<uint8_t> delivery(const StoredMessage& m) {
    std::vector<uint8_t> out;
    const int64_t consumers[] = {7, 300};
    appendDelivery(out, m, 0, 12, 2, consumers, 2, 99);
    return out;
}

TEST(StoreOwnMessage, KeepsWhatReadingTheFrameBackKeeps) {
    struct Case {
        const char* what;
        std::string dest;
        int destType;
        Fill fill;
    };
    // The cases run from no content at all to every settable header plus properties, so both the
    // empty and the full path through storeOwnMessage are compared.
    const Case cases[] = {
        {"empty map", "$TMP$.reply.1", 1, [](vexaMsg) {}},
        {"admin reply", "$TMP$.x", 1,
         [](vexaMsg m) {
             vexaMsg_SetIntProperty(m, "arseq", 41);
             vexaMsg_SetIntProperty(m, "code", 0);
             vexaMapMsg_SetString(m, "dn", "orders.eu");
             vexaMapMsg_SetLong(m, "pc", 1234567890123LL);
         }},
        {"every header", "replies.a.b", 2,
         [](vexaMsg m) {
             vexaMsg_SetPriority(m, 9);
             vexaMsg_SetDeliveryMode(m, VEXA_NON_PERSISTENT);
             vexaMsg_SetExpiration(m, 1700000000000LL);
             vexaMsg_SetTimestamp(m, 1699999999999LL);
             vexaMsg_SetMessageID(m, "ID:server-1");
             vexaMsg_SetCorrelationID(m, "corr");
             vexaMsg_SetType(m, "admin");
             vexaMsg_SetBooleanProperty(m, "JMS_KAVRO_PRESERVE_UNDELIVERED", VEXA_TRUE);
             vexaMsg_SetStringProperty(m, "JMS_KAVRO_MSG_TRACE", "body");
             vexaMapMsg_SetInt(m, "dt", 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vexaMsg m = mapMessage(c.fill);
        vex::_vexaMsg_setDestinationRef(m, std::make_shared<vex::Destination>(c.destType, c.dest));
        // Only the type-2 case gets a reply-to, so the reply-to fields are compared both unset and
        // set.
        if (c.destType == 2) vex::_vexaMsg_setReplyToRef(m, std::make_shared<vex::Destination>(1, "back.q"));
        vex::Stream s(256);
        // The written frame is the reference. parseStored reads it as if it had arrived, and
        // storeOwnMessage must reach the same result from the message object alone.
        ASSERT_EQ(vex::_vexaMsg_write(m, s), VEXA_OK);
        auto read = parseStored(s.data(), s.size(), nullptr);
        auto own = storeOwnMessage(m);
        // The message is destroyed before the ASSERTs, so an early return on failure does not leak
        // it.
        vexaMsg_Destroy(m);
        ASSERT_TRUE(read);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->kind, read->kind);
        EXPECT_EQ(own->priority, read->priority);
        EXPECT_EQ(own->deliveryMode, read->deliveryMode);
        EXPECT_EQ(own->originSession, read->originSession);
        EXPECT_EQ(own->destType, read->destType);
        EXPECT_EQ(own->destName, read->destName);
        EXPECT_EQ(own->destWire, read->destWire);
        EXPECT_EQ(own->expiration, read->expiration);
        EXPECT_EQ(own->timestamp, read->timestamp);
        EXPECT_EQ(own->replyToType, read->replyToType);
        EXPECT_EQ(own->replyToName, read->replyToName);
        EXPECT_EQ(own->messageId, read->messageId);
        EXPECT_EQ(own->correlationId, read->correlationId);
        EXPECT_EQ(own->type, read->type);
        EXPECT_EQ(own->flags, read->flags);
        EXPECT_EQ(own->compressed, read->compressed);
        EXPECT_EQ(own->optional, read->optional);
        EXPECT_EQ(own->tail, read->tail);
        EXPECT_EQ(own->bodySize, read->bodySize);
        EXPECT_EQ(delivery(*own), delivery(*read));
        // Even with every field equal, the kept frame bytes must also match the read-back ones.
        EXPECT_EQ(own->frame(), read->frame());
    }
}

}  // namespace
}  // namespace vexts
