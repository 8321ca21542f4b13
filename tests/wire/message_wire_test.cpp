// Whole frames of every body type, written byte by byte from the frame tables.
#include "../unit/message/error_text.h"
#include "client/session.h"
#include "message/message.h"
#include "transport/conn_props.h"
#include "vexa/internal/print.h"
#include "vexa/destination.h"
#include "vexa/msg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Owns a message handle and destroys it on scope exit, including when an ASSERT returns early.
// decode writes straight into m.
struct Msg {
    vexaMsg m = nullptr;
    ~Msg() {
        if (m) vexaMsg_Destroy(m);
    }
};

// The bytes are copied into a vector the test owns as soon as they are produced, and a failing
// status is reported without stopping the test.
Bytes encode(vexaMsg m) {
    const void* p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(vexaMsg_GetAsBytes(m, &p, &n), VEXA_OK);
    return Bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

// The Ex form takes an explicit length, which the hostile tests need to pass fewer bytes than the
// frame claims. The plain form used in the ping test is given no length.
vexa_status decode(const Bytes& frame, Msg& out) {
    return vexaMsg_CreateFromBytesEx(&out.m, reinterpret_cast<const char*>(frame.data()),
                                     static_cast<uint32_t>(frame.size()));
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Session stub with a fixed id of 300, a chosen server protocol level, no clock offset and
// acknowledgements that always succeed. The compression test uses it to choose the protocol level.
class Session : public vex::MsgSession {
public:
    explicit Session(int level) : level_(level) {}
    int64_t sessionId() const override { return 300; }
    int serverProtocolLevel() const override { return level_; }
    int64_t serverClockOffset() const override { return 0; }
    vexa_status acknowledge(vexaMsg) override { return VEXA_OK; }

private:
    int level_;
};

// Kind 6, no header texts, no properties, no body: 25 bytes with H = 9.
const Bytes kEmpty = {0x00, 0x00, 0x00, 0x19, 0x99, 0x55, 0xEE, 0xAA,  // frame header
                      0x06, 0x00, 0x00, 0x00, 0x00,                    // kind, request id
                      0x16, 0x00, 0x09,                                // headers, H
                      0x04, 0x02, 0x00, 0x00, 0x00, 0x00,              // fixed fields
                      0x3F, 0x02, 0x00};                               // flags

// A freshly created message has body kind 6 with priority 4 and delivery mode 2. Its length field
// 0x19 gives 25, which must match ByteSize, and the decoded copy must encode back to the same
// bytes.
TEST(WireMessage, EmptyMessage) {
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    EXPECT_EQ(encode(msg.m), kEmpty);
    EXPECT_EQ(vexaMsg_ByteSize(msg.m), 25u);

    Msg back;
    ASSERT_EQ(decode(kEmpty, back), VEXA_OK);
    vexaMsgType type;
    ASSERT_EQ(vexaMsg_GetBodyType(back.m, &type), VEXA_OK);
    EXPECT_EQ(type, VEXA_MESSAGE_TYPE_MESSAGE);
    int32_t priority, mode;
    vexaMsg_GetPriority(back.m, &priority);
    vexaMsg_GetDeliveryMode(back.m, &mode);
    EXPECT_EQ(priority, 4);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(encode(back.m), kEmpty);
}

// A text message with every optional header field, two properties and a body.
const Bytes kText = cat({
    {0x00, 0x00, 0x00, 0x74, 0x99, 0x55, 0xEE, 0xAA},  // total 116
    {0x03, 0x00, 0x00, 0x00, 0x07},                    // kind 3, request id 7
    {0x16, 0x00, 0x37},                                // headers, H = 55
    {0x07, 0x16, 0x00, 0x00},                          // priority 7, reliable, not redelivered, session 0
    {0x01, 0x00, 0x06, 0x01, 0x03, 'q', 0x00},         // queue "q"
    {0x80, 0xC8},                                      // expiration 200
    {0x3E, 0x02, 0x09},                                // producer id 9
    {0x32, 0, 0, 0, 0, 0, 0, 0x01, 0x00},              // timestamp 256
    {0x34, 0x02, 0x00, 0x06, 0x01, 0x03, 'r', 0x00},   // reply-to topic "r"
    {0x35, 0x02, 't', 0x00},                           // type
    {0x36, 0x05, 'I', 'D', ':', '1', 0x00},            // message id
    {0x37, 0x02, 'c', 0x00},                           // correlation id
    {0x3F, 0x02, 0x04},                                // flags: trace property present
    {0x41, 0x02, 'U', 0x00},                           // encoding
    {0x17, 0x00, 0x00, 0x00, 0x1F},                    // properties, P = 31
    {0x02, 'n', 0x00, 0x05, 0x00, 0x00, 0x00, 0x05},   // "n" int 5
    {0x14, 'J', 'M', 'S', '_', 'K', 'A', 'V', 'R', 'O', '_', 'M', 'S', 'G', '_', 'T', 'R', 'A', 'C', 'E', 0x00,
     0x02, 0x01},                                      // trace byte 1
    {0x18, 0x00, 0x00, 0x00, 0x04},                    // body, B = 4
    {0x03, 'h', 'i', 0x00},                            // "hi"
});

TEST(WireMessage, TextMessageWithEveryHeader) {
    // The table's own size is checked first against the total of 0x74 = 116 stated in its length
    // field, so a mistake in the table fails here and not in the comparison.
    ASSERT_EQ(kText.size(), 116u);
    Msg msg;
    ASSERT_EQ(vexaTextMsg_Create(&msg.m), VEXA_OK);
    // The request and producer ids have no setters used here and are written into the struct
    // directly.
    msg.m->requestId = 7;
    msg.m->producerId = 9;
    vexaMsg_SetPriority(msg.m, 7);
    vexaMsg_SetDeliveryMode(msg.m, VEXA_RELIABLE);
    vex::_vexaMsg_setDestinationRef(msg.m, std::make_shared<vex::Destination>(1, "q"));
    vex::_vexaMsg_setReplyToRef(msg.m, std::make_shared<vex::Destination>(2, "r"));
    vexaMsg_SetExpiration(msg.m, 200);
    vexaMsg_SetTimestamp(msg.m, 256);
    vexaMsg_SetType(msg.m, "t");
    vexaMsg_SetMessageID(msg.m, "ID:1");
    vexaMsg_SetCorrelationID(msg.m, "c");
    vexaMsg_SetEncoding(msg.m, "U");
    vexaMsg_SetIntProperty(msg.m, "n", 5);
    // Setting this byte property is also what sets the trace bit in the flags field of the
    // expected frame.
    vexaMsg_SetByteProperty(msg.m, "JMS_KAVRO_MSG_TRACE", 1);
    vexaTextMsg_SetText(msg.m, "hi");
    EXPECT_EQ(encode(msg.m), kText);

    Msg back;
    ASSERT_EQ(decode(kText, back), VEXA_OK);
    const char* s;
    vexaTextMsg_GetText(back.m, &s);
    EXPECT_STREQ(s, "hi");
    vexaMsg_GetMessageID(back.m, &s);
    EXPECT_STREQ(s, "ID:1");
    vexaMsg_GetCorrelationID(back.m, &s);
    EXPECT_STREQ(s, "c");
    vexaMsg_GetType(back.m, &s);
    EXPECT_STREQ(s, "t");
    vexaMsg_GetEncoding(back.m, &s);
    EXPECT_STREQ(s, "U");
    int64_t ts, exp;
    vexaMsg_GetTimestamp(back.m, &ts);
    vexaMsg_GetExpiration(back.m, &exp);
    EXPECT_EQ(ts, 256);
    EXPECT_EQ(exp, 200);
    ASSERT_TRUE(back.m->destination);
    EXPECT_EQ(back.m->destination->type, 1);
    EXPECT_EQ(back.m->destination->name, "q");
    ASSERT_TRUE(back.m->replyTo);
    EXPECT_EQ(back.m->replyTo->name, "r");
    EXPECT_EQ(back.m->requestId, 7);
    int32_t n;
    ASSERT_EQ(vexaMsg_GetIntProperty(back.m, "n", &n), VEXA_OK);
    EXPECT_EQ(n, 5);
    vexa_bool redelivered;
    vexaMsg_GetRedelivered(back.m, &redelivered);
    EXPECT_EQ(redelivered, VEXA_FALSE);
    // The producer id and flags are not read back; everything else is.
    back.m->producerId = 9;
    // The producer id is restored by hand because decoding drops it. Re-encoding then still yields
    // the trace flag, so the writer derives the flags from the properties rather than from stored
    // header state.
    ASSERT_EQ(vexaMsg_MakeWriteable(back.m), VEXA_OK);
    EXPECT_EQ(encode(back.m), kText);
}

// Builds a frame with the 4-byte big-endian total, the four magic bytes, the kind and a zero
// request id, then the given sections. The total counts the 8-byte frame header and the 5 kind and
// id bytes, so kPlainHeaders (12 bytes) gives 25, the same as kEmpty.
Bytes withHeader(uint8_t kind, const Bytes& sections) {
    uint32_t total = static_cast<uint32_t>(8 + 5 + sections.size());
    return cat({{uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total), 0x99, 0x55, 0xEE,
                 0xAA, kind, 0, 0, 0, 0},
                sections});
}

// The header section of kEmpty, for messages that keep every default: tag 0x16, H = 9, then the
// fixed fields and zero flags.
const Bytes kPlainHeaders = {0x16, 0x00, 0x09, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x02, 0x00};

TEST(WireMessage, BytesMessage) {
    // Each property name is prefixed by its length counting the NUL (2 for "l"). The 9-byte body
    // holds the int 1 and "ab" with its 2-byte length, after a length byte of 8 covering those 8
    // bytes.
    const Bytes frame = withHeader(1, cat({kPlainHeaders,
                                           {0x17, 0x00, 0x00, 0x00, 0x0C, 0x02, 'l', 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0x02},
                                           {0x18, 0x00, 0x00, 0x00, 0x09},
                                           {0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 'a', 'b'}}));
    Msg msg;
    ASSERT_EQ(vexaBytesMsg_Create(&msg.m), VEXA_OK);
    vexaBytesMsg_WriteInt(msg.m, 1);
    vexaBytesMsg_WriteUTF(msg.m, "ab");
    vexaMsg_SetLongProperty(msg.m, "l", 2);
    EXPECT_EQ(encode(msg.m), frame);

    Msg back;
    ASSERT_EQ(decode(frame, back), VEXA_OK);
    int64_t l;
    ASSERT_EQ(vexaMsg_GetLongProperty(back.m, "l", &l), VEXA_OK);
    EXPECT_EQ(l, 2);
    int32_t i;
    ASSERT_EQ(vexaBytesMsg_ReadInt(back.m, &i), VEXA_OK);
    EXPECT_EQ(i, 1);
    const char* utf;
    uint32_t len;
    ASSERT_EQ(vexaBytesMsg_ReadUTF(back.m, &utf, &len), VEXA_OK);
    EXPECT_EQ(std::string(utf, len), "ab");
    int8_t b;
    // Once every written value has been read, the next read reports VEXA_MSG_EOF.
    EXPECT_EQ(vexaBytesMsg_ReadByte(back.m, &b), VEXA_MSG_EOF);
}

TEST(WireMessage, ObjectMessage) {
    const Bytes frame =
        withHeader(4, cat({kPlainHeaders, {0x17, 0x00, 0x00, 0x00, 0x05, 0x02, 'b', 0x00, 0x01, 0x01},
                           {0x18, 0x00, 0x00, 0x00, 0x03}, {0x02, 0xDE, 0xAD}}));
    Msg msg;
    ASSERT_EQ(vexaObjectMsg_Create(&msg.m), VEXA_OK);
    const uint8_t obj[] = {0xDE, 0xAD};
    vexaObjectMsg_SetObjectBytes(msg.m, obj, 2);
    vexaMsg_SetBooleanProperty(msg.m, "b", VEXA_TRUE);
    EXPECT_EQ(encode(msg.m), frame);
    Msg back;
    ASSERT_EQ(decode(frame, back), VEXA_OK);
    vexa_bool flag;
    ASSERT_EQ(vexaMsg_GetBooleanProperty(back.m, "b", &flag), VEXA_OK);
    EXPECT_EQ(flag, VEXA_TRUE);
    const void* p;
    uint32_t n;
    ASSERT_EQ(vexaObjectMsg_GetObjectBytes(back.m, &p, &n), VEXA_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(static_cast<const uint8_t*>(p)[1], 0xAD);
    // A decoded body is read-only; ClearBody makes it writable again.
    EXPECT_EQ(vexaObjectMsg_SetObjectBytes(back.m, obj, 2), VEXA_MSG_NOT_WRITEABLE);
    ASSERT_EQ(vexaMsg_ClearBody(back.m), VEXA_OK);
    EXPECT_EQ(vexaObjectMsg_SetObjectBytes(back.m, obj, 1), VEXA_OK);
}

// Each entry is a name with its length byte (counting the NUL), a type byte and the value. The
// four entries come to 42 bytes.
const Bytes kMapBody = cat({
    {0x02, 'a', 0x00, 0x05, 0x00, 0x00, 0x00, 0x01},                           // "a" int 1
    {0x02, 's', 0x00, 0x09, 0x02, 'v', 0x00},                                  // "s" string "v"
    {0x03, 'i', 'a', 0x00, 0x0D, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02},  // int array
    {0x02, 'm', 0x00, 0x0B, 0x00, 0x00, 0x00, 0x05, 0x02, 'x', 0x00, 0x02, 0x07},       // nested map x=7
});

TEST(WireMessage, MapMessageWithArrayAndNestedMap) {
    // The double 1.5 is the big-endian IEEE 754 form 3FF8000000000000. The body length is written
    // as one byte, which works only while kMapBody stays under 256 bytes (42 here).
    const Bytes frame = withHeader(
        5, cat({kPlainHeaders, {0x17, 0x00, 0x00, 0x00, 0x0C, 0x02, 'd', 0x00, 0x08, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0},
                {0x18, 0x00, 0x00, 0x00, static_cast<uint8_t>(kMapBody.size())}, kMapBody}));
    Msg msg;
    ASSERT_EQ(vexaMapMsg_Create(&msg.m), VEXA_OK);
    const int32_t arr[] = {1, 2};
    vexaMsg nested;
    ASSERT_EQ(vexaMapMsg_Create(&nested), VEXA_OK);
    vexaMapMsg_SetByte(nested, "x", 7);
    vexaMapMsg_SetInt(msg.m, "a", 1);
    vexaMapMsg_SetString(msg.m, "s", "v");
    vexaMapMsg_SetIntArray(msg.m, "ia", arr, 2);
    ASSERT_EQ(vexaMapMsg_SetMapMsg(msg.m, "m", nested, VEXA_TRUE), VEXA_OK);
    vexaMsg_SetDoubleProperty(msg.m, "d", 1.5);
    EXPECT_EQ(encode(msg.m), frame);

    Msg back;
    ASSERT_EQ(decode(frame, back), VEXA_OK);
    double d;
    ASSERT_EQ(vexaMsg_GetDoubleProperty(back.m, "d", &d), VEXA_OK);
    EXPECT_EQ(d, 1.5);
    int32_t a;
    ASSERT_EQ(vexaMapMsg_GetInt(back.m, "a", &a), VEXA_OK);
    EXPECT_EQ(a, 1);
    vexaMsgField f;
    ASSERT_EQ(vexaMapMsg_GetField(back.m, "ia", &f), VEXA_OK);
    EXPECT_EQ(f.type, VEXA_FIELD_TYPE_INT_ARRAY);
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(f.data.intArray[1], 2);
    vexaMsg inner;
    ASSERT_EQ(vexaMapMsg_GetMapMsg(back.m, "m", &inner), VEXA_OK);
    int8_t x;
    ASSERT_EQ(vexaMapMsg_GetByte(inner, "x", &x), VEXA_OK);
    EXPECT_EQ(x, 7);
    // A decoded map body is read-only, just as the object body above was.
    EXPECT_EQ(vexaMapMsg_SetInt(back.m, "a", 2), VEXA_MSG_NOT_WRITEABLE);
}

// An empty map writes no body section at all, so its frame is the bare 25-byte header frame, and a
// missing item reads back as absent rather than as an error.
TEST(WireMessage, EmptyMapHasNoBodySection) {
    Msg msg;
    ASSERT_EQ(vexaMapMsg_Create(&msg.m), VEXA_OK);
    EXPECT_EQ(encode(msg.m), withHeader(5, kPlainHeaders));
    Msg back;
    ASSERT_EQ(decode(withHeader(5, kPlainHeaders), back), VEXA_OK);
    vexa_bool exists = VEXA_TRUE;
    ASSERT_EQ(vexaMapMsg_ItemExists(back.m, "a", &exists), VEXA_OK);
    EXPECT_EQ(exists, VEXA_FALSE);
}

TEST(WireMessage, StreamMessage) {
    // The 16-byte body holds int 5, the string "7", a null written from a null string, a 2-byte
    // block and true, in write order.
    const Bytes body = {0x05, 0x00, 0x00, 0x00, 0x05, 0x09, 0x02, '7', 0x00, 0x00, 0x0A, 0x02, 0x01, 0x02, 0x01, 0x01};
    // The properties section is 0x12 = 18 bytes; a null string property is written as a bare null
    // type byte.
    const Bytes props = {0x02, 'h', 0x00, 0x04, 0xFF, 0xFE,               // short -2
                         0x02, 'f', 0x00, 0x07, 0x3F, 0x00, 0x00, 0x00,   // float 0.5
                         0x02, 'z', 0x00, 0x00};                          // null
    const Bytes frame = withHeader(
        2, cat({kPlainHeaders, {0x17, 0x00, 0x00, 0x00, 0x12}, props, {0x18, 0x00, 0x00, 0x00, 0x10}, body}));
    Msg msg;
    ASSERT_EQ(vexaStreamMsg_Create(&msg.m), VEXA_OK);
    const uint8_t two[] = {1, 2};
    vexaStreamMsg_WriteInt(msg.m, 5);
    vexaStreamMsg_WriteString(msg.m, "7");
    vexaStreamMsg_WriteString(msg.m, nullptr);
    vexaStreamMsg_WriteBytes(msg.m, two, 2);
    vexaStreamMsg_WriteBoolean(msg.m, VEXA_TRUE);
    vexaMsg_SetShortProperty(msg.m, "h", -2);
    vexaMsg_SetFloatProperty(msg.m, "f", 0.5f);
    vexaMsg_SetStringProperty(msg.m, "z", nullptr);
    EXPECT_EQ(encode(msg.m), frame);

    Msg back;
    ASSERT_EQ(decode(frame, back), VEXA_OK);
    int16_t h;
    float fl;
    ASSERT_EQ(vexaMsg_GetShortProperty(back.m, "h", &h), VEXA_OK);
    EXPECT_EQ(h, -2);
    ASSERT_EQ(vexaMsg_GetFloatProperty(back.m, "f", &fl), VEXA_OK);
    EXPECT_EQ(fl, 0.5f);
    vexaMsgField z;
    ASSERT_EQ(vexaMsg_GetProperty(back.m, "z", &z), VEXA_OK);
    EXPECT_EQ(z.type, VEXA_FIELD_TYPE_NULL);
    int16_t sh;
    // An int cannot be read as a short, and the failed read does not move the read position, so
    // the next ReadLong still gets the 5.
    EXPECT_EQ(vexaStreamMsg_ReadShort(back.m, &sh), VEXA_CONVERSION_FAILED);
    int64_t l;
    ASSERT_EQ(vexaStreamMsg_ReadLong(back.m, &l), VEXA_OK);
    EXPECT_EQ(l, 5);
    int32_t i;
    ASSERT_EQ(vexaStreamMsg_ReadInt(back.m, &i), VEXA_OK);
    // The string "7" is converted when it is read as an int.
    EXPECT_EQ(i, 7);
    vexaMsgField f;
    ASSERT_EQ(vexaStreamMsg_ReadField(back.m, &f), VEXA_OK);
    EXPECT_EQ(f.type, VEXA_FIELD_TYPE_NULL);
    const void* p;
    uint32_t n;
    ASSERT_EQ(vexaStreamMsg_ReadBytes(back.m, &p, &n), VEXA_OK);
    EXPECT_EQ(n, 2u);
    vexa_bool flag;
    ASSERT_EQ(vexaStreamMsg_ReadBoolean(back.m, &flag), VEXA_OK);
    EXPECT_EQ(flag, VEXA_TRUE);
    EXPECT_EQ(vexaStreamMsg_ReadBoolean(back.m, &flag), VEXA_MSG_EOF);
    EXPECT_EQ(vexaStreamMsg_WriteInt(back.m, 1), VEXA_MSG_NOT_WRITEABLE);
}

// Null and empty bytes values of map and stream bodies: the null block (length
// -1, F0) and the empty block (length 0) stay apart, written and read back.
TEST(WireMessage, NullAndEmptyBytesStayApart) {
    // The null entry has the block marker F0 and no data, the empty entry a length byte of 0, and
    // "b" one byte of 7.
    const Bytes mapBody = {0x02, 'n', 0x00, 0x0A, 0xF0,   // "n" null bytes
                           0x02, 'e', 0x00, 0x0A, 0x00,   // "e" empty bytes
                           0x02, 'b', 0x00, 0x0A, 0x01, 0x07};
    const Bytes mapFrame = withHeader(5, cat({kPlainHeaders, {0x18, 0x00, 0x00, 0x00, uint8_t(mapBody.size())}, mapBody}));
    const uint8_t seven = 7;
    Msg map;
    ASSERT_EQ(vexaMapMsg_Create(&map.m), VEXA_OK);
    // A null pointer given as referenced bytes is kept as the null block, not turned into an empty
    // one.
    ASSERT_EQ(vexaMapMsg_SetReferencedBytes(map.m, "n", nullptr, 0), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetBytes(map.m, "e", &seven, 0), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetBytes(map.m, "b", &seven, 1), VEXA_OK);
    EXPECT_EQ(encode(map.m), mapFrame);
    // Set with a non-null pointer and no length, a referenced value is empty too.
    ASSERT_EQ(vexaMapMsg_SetReferencedBytes(map.m, "e", &seven, 0), VEXA_OK);
    EXPECT_EQ(encode(map.m), mapFrame);

    Msg mapBack;
    ASSERT_EQ(decode(mapFrame, mapBack), VEXA_OK);
    // The outputs are seeded with a non-null pointer and 99, so the checks prove the getter writes
    // a null pointer and 0.
    const void* p = &seven;
    uint32_t n = 99;
    ASSERT_EQ(vexaMapMsg_GetBytes(mapBack.m, "n", &p, &n), VEXA_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(vexaMapMsg_GetBytes(mapBack.m, "e", &p, &n), VEXA_OK);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(n, 0u);
    vexaMsgField f;
    ASSERT_EQ(vexaMapMsg_GetField(mapBack.m, "n", &f), VEXA_OK);
    EXPECT_EQ(f.type, VEXA_FIELD_TYPE_BYTES);
    EXPECT_EQ(f.data.bytesValue, nullptr);
    ASSERT_EQ(vexaMapMsg_GetField(mapBack.m, "e", &f), VEXA_OK);
    EXPECT_NE(f.data.bytesValue, nullptr);
    EXPECT_EQ(f.size, 0u);
    // Passed on, the values keep their blocks.
    ASSERT_EQ(vexaMsg_MakeWriteable(mapBack.m), VEXA_OK);
    EXPECT_EQ(encode(mapBack.m), mapFrame);

    const Bytes streamBody = {0x0A, 0xF0, 0x0A, 0x00, 0x00};  // null block, empty block, null object
    const Bytes streamFrame =
        withHeader(2, cat({kPlainHeaders, {0x18, 0x00, 0x00, 0x00, uint8_t(streamBody.size())}, streamBody}));
    Msg stream;
    ASSERT_EQ(decode(streamFrame, stream), VEXA_OK);
    p = &seven;
    ASSERT_EQ(vexaStreamMsg_ReadBytes(stream.m, &p, &n), VEXA_OK);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(vexaStreamMsg_ReadBytes(stream.m, &p, &n), VEXA_OK);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(vexaStreamMsg_ReadField(stream.m, &f), VEXA_OK);
    EXPECT_EQ(f.type, VEXA_FIELD_TYPE_NULL);
    ASSERT_EQ(vexaMsg_MakeWriteable(stream.m), VEXA_OK);
    EXPECT_EQ(encode(stream.m), streamFrame);
    Msg written;
    ASSERT_EQ(vexaStreamMsg_Create(&written.m), VEXA_OK);
    // When written through the stream writer, a non-null pointer with length 0 gives the empty
    // block, while a null pointer gives a null object byte (0x00) and not the F0 null block. The
    // written body is therefore the 3 bytes 0A 00 00.
    ASSERT_EQ(vexaStreamMsg_WriteBytes(written.m, &seven, 0), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_WriteBytes(written.m, nullptr, 0), VEXA_OK);
    EXPECT_EQ(encode(written.m),
              withHeader(2, cat({kPlainHeaders, {0x18, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x00, 0x00}})));
}

// Destinations decoded from bytes come out as handles in a process that has
// made no destination, consumer or session of its own: run alone in a fresh
// process, since any such call earlier in this one would hide the fault.
int destinationsOfDecodedMessage() {
    // Each failing step returns its own exit code, so the parent test's exit code shows which
    // check failed.
    Msg back;
    if (decode(kText, back) != VEXA_OK) return 2;
    vexaDestination to = 0, replyTo = 0;
    if (vexaMsg_GetDestination(back.m, &to) != VEXA_OK || to == 0) return 3;
    if (vexaMsg_GetReplyTo(back.m, &replyTo) != VEXA_OK || replyTo == 0) return 4;
    char name[16];
    if (vexaDestination_GetName(to, name, sizeof name) != VEXA_OK || std::string(name) != "q") return 5;
    if (vexaDestination_GetName(replyTo, name, sizeof name) != VEXA_OK || std::string(name) != "r") return 6;
    vexaDestination again = 0;
    // A second call must return the same handle, not a new one each time.
    if (vexaMsg_GetDestination(back.m, &again) != VEXA_OK || again != to) return 7;
    return 0;
}

TEST(WireMessageDeathTest, DestinationsOfADecodedMessageAreHandles) {
    // The threadsafe style runs the child as a fresh execution of the test binary, so it starts
    // with none of the state earlier tests built; exit code 0 means every check passed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(destinationsOfDecodedMessage()), testing::ExitedWithCode(0), "");
}

TEST(WireMessage, ControlFrameAndExtraTags) {
    // Kind 10 (success reply), properties only, then a sequence id, a 25 section and an unknown tag.
    const Bytes frame = withHeader(10, cat({{0x17, 0x00, 0x00, 0x00, 0x08, 0x02, 'e', 0x00, 0x05, 0, 0, 0, 0x03},
                                            {0x1A, 0x80, 0xFF},
                                            {0x19, 0x00, 0x02, 0xAA, 0xBB},
                                            {0x63, 0x02, 0x11, 0x22},
                                            {0x64, 0xF0}}));
    // The frame also carries tags the decoder does not know (0x63 with a 2-byte value, 0x64 with
    // an F0 value), which must be skipped without failing the decode.
    Msg back;
    ASSERT_EQ(decode(frame, back), VEXA_OK);
    vexaMsgType type;
    // Kind 10 is not a body type, so GetBodyType refuses it while bodyType still keeps the raw 10.
    EXPECT_EQ(vexaMsg_GetBodyType(back.m, &type), VEXA_INVALID_MSG);
    EXPECT_EQ(back.m->bodyType, 10u);
    // The variable-length long under tag 0x1A, 80 FF, decodes to a sequence id of 255.
    EXPECT_EQ(back.m->sequenceId, 255u);
    int32_t e;
    ASSERT_EQ(vexaMsg_GetIntProperty(back.m, "e", &e), VEXA_OK);
    EXPECT_EQ(e, 3);

    // The library's own control frames: properties written straight into the stream.
    vex::Stream s;
    size_t slot;
    // The start call writes the frame and kind and returns in slot where the properties length
    // goes. Only property entries, a name and then a field, may be written before the end call
    // fills in that length and the frame total.
    ASSERT_EQ(vex::_vexaMsg_startControlWire(s, 10, 0, &slot), VEXA_OK);
    s.writeString("e");
    Msg tmp;
    vexaMsg_Create(&tmp.m);
    vex::Field f;
    f.type = vex::kFieldInt;
    f.num.i = 3;
    ASSERT_EQ(vex::_vexaStream_writeObject(s, f), VEXA_OK);
    ASSERT_EQ(vex::_vexaMsg_endControlWire(s, slot), VEXA_OK);
    EXPECT_EQ(Bytes(s.data(), s.data() + s.size()),
              withHeader(10, {0x17, 0x00, 0x00, 0x00, 0x08, 0x02, 'e', 0x00, 0x05, 0, 0, 0, 0x03}));
}

TEST(WireMessage, PingAndFlowControlFrames) {
    // A frame of just the 8-byte header has no kind byte. The plain form reports VEXA_EXCEPTION
    // and the Ex form VEXA_CORRUPT_MSG, leaving no message behind.
    const Bytes ping = {0x00, 0x00, 0x00, 0x08, 0x99, 0x55, 0xEE, 0xAA};
    Msg m1;
    EXPECT_EQ(vexaMsg_CreateFromBytes(&m1.m, reinterpret_cast<const char*>(ping.data())), VEXA_EXCEPTION);
    EXPECT_EQ(decode(ping, m1), VEXA_CORRUPT_MSG);
    EXPECT_EQ(m1.m, nullptr);

    const Bytes flow = {0x00, 0x00, 0x00, 0x09, 0x99, 0x55, 0xEE, 0xAA, 0x1F};
    vex::Stream s;
    // The reserved 8 bytes leave room at the front for the frame header that writeDxHeader fills
    // in, giving a total of 9 for the single 0x1F byte.
    s.reserve(8);
    s.writeByte(0x1F);
    ASSERT_EQ(s.writeDxHeader(nullptr), VEXA_OK);
    EXPECT_EQ(Bytes(s.data(), s.data() + s.size()), flow);
    Msg m2;
    ASSERT_EQ(decode(flow, m2), VEXA_OK);
    EXPECT_EQ(m2.m->bodyType, 31u);

    Bytes badMagic = kEmpty;
    // Changing the last magic byte is enough to make the decode refuse the frame.
    badMagic[7] = 0xAB;
    Msg m3;
    EXPECT_EQ(decode(badMagic, m3), VEXA_EXCEPTION);
}

TEST(WireMessage, DeliveryCountOnQueues) {
    // Queue message with delivery count byte 2.
    const Bytes queueMsg = withHeader(6, {0x16, 0x00, 0x0F, 0x04, 0x02, 0x02, 0x00, 0x01, 0x00, 0x06, 0x01, 0x03,
                                          'q', 0x00, 0x00, 0x3F, 0x02, 0x00});
    Msg back;
    ASSERT_EQ(decode(queueMsg, back), VEXA_OK);
    int32_t count;
    // On a queue, the delivery count byte 2 is reported as the property 3 (the byte plus one), and
    // the message counts as redelivered.
    ASSERT_EQ(vexaMsg_GetIntProperty(back.m, "JMSXDeliveryCount", &count), VEXA_OK);
    EXPECT_EQ(count, 3);
    vexa_bool redelivered;
    vexaMsg_GetRedelivered(back.m, &redelivered);
    EXPECT_EQ(redelivered, VEXA_TRUE);

    // Tag 64 replaces the count; a topic gets no property.
    const Bytes topicMsg = withHeader(6, {0x16, 0x00, 0x12, 0x04, 0x02, 0x01, 0x00, 0x02, 0x00, 0x06, 0x01, 0x03,
                                          't', 0x00, 0x00, 0x40, 0x02, 0x05, 0x3F, 0x02, 0x00});
    Msg topic;
    ASSERT_EQ(decode(topicMsg, topic), VEXA_OK);
    // On a topic, tag 0x40 sets the count directly to 5, and no property is added.
    EXPECT_EQ(topic.m->deliveryCount, 5);
    EXPECT_EQ(vexaMsg_GetIntProperty(topic.m, "JMSXDeliveryCount", &count), VEXA_NOT_FOUND);
}

TEST(WireMessage, CompressionFollowsProtocolLevelAndSize) {
    std::string big(1000, 'z');
    // Each message gets a stub session at the given level, so the writer sees that level when
    // deciding whether to compress.
    auto make = [&](int level, const char* text) {
        vexaMsg m;
        vexaTextMsg_Create(&m);
        vex::_vexaMsg_setSession(m, std::make_shared<Session>(level));
        vexaMsg_SetBooleanProperty(m, "JMS_KAVRO_COMPRESS", VEXA_TRUE);
        vexaTextMsg_SetText(m, text);
        return m;
    };
    // The scan starts at byte 13, past the frame header, kind and request id, and returns the byte
    // after a 0x3D that is followed by the flags tag. It returns -1 when tag 61 is absent.
    auto findTag61 = [](const Bytes& f) -> int {
        // Tag 61 is the last optional header before the flags in these messages.
        for (size_t i = 13; i + 3 < f.size(); ++i)
            if (f[i] == 0x3D && f[i + 2] == 0x3F) return f[i + 1];
        return -1;
    };
    Msg a, b, c;
    a.m = make(2, big.c_str());
    Bytes compressed = encode(a.m);
    // At level 2 a 1000-byte text is compressed: tag 61 holds 1 and the whole frame is under 200
    // bytes.
    EXPECT_EQ(findTag61(compressed), 1);
    EXPECT_LT(compressed.size(), 200u);
    Msg backA;
    ASSERT_EQ(decode(compressed, backA), VEXA_OK);
    const char* text;
    ASSERT_EQ(vexaTextMsg_GetText(backA.m, &text), VEXA_OK);
    EXPECT_EQ(std::string(text), big);

    b.m = make(2, "short");
    Bytes plain = encode(b.m);
    // A short text at level 2 still carries tag 61, but with 0, and goes uncompressed.
    EXPECT_EQ(findTag61(plain), 0);
    Msg backB;
    ASSERT_EQ(decode(plain, backB), VEXA_OK);
    ASSERT_EQ(vexaTextMsg_GetText(backB.m, &text), VEXA_OK);
    EXPECT_STREQ(text, "short");

    c.m = make(1, big.c_str());
    // At level 1 tag 61 is never written, even for the large text.
    EXPECT_EQ(findTag61(encode(c.m)), -1);

    // Bytes bodies compress the raw bytes and come back as a bytes block.
    Msg d;
    vexaBytesMsg_Create(&d.m);
    vex::_vexaMsg_setSession(d.m, std::make_shared<Session>(2));
    vexaMsg_SetBooleanProperty(d.m, "JMS_KAVRO_COMPRESS", VEXA_TRUE);
    vexaBytesMsg_WriteBytes(d.m, big.data(), 1000);
    Msg backD;
    ASSERT_EQ(decode(encode(d.m), backD), VEXA_OK);
    int32_t len;
    ASSERT_EQ(vexaBytesMsg_GetBodyLength(backD.m, &len), VEXA_OK);
    EXPECT_EQ(len, 1000);

    // A corrupt compressed block fails when the body is first used.
    compressed[compressed.size() - 3] ^= 0x55;
    // Two flipped bytes near the end damage the compressed block. The decode still succeeds
    // because the body is only decompressed on first use, so the failure shows at GetText.
    compressed[compressed.size() - 10] ^= 0x55;
    Msg bad;
    ASSERT_EQ(decode(compressed, bad), VEXA_OK);
    EXPECT_NE(vexaTextMsg_GetText(bad.m, &text), VEXA_OK);
}

TEST(WireMessage, LazyPropertiesReportCorruption) {
    // The properties section claims 6 bytes, ending inside the int value.
    const Bytes frame = withHeader(6, cat({kPlainHeaders, {0x17, 0x00, 0x00, 0x00, 0x06, 0x02, 'n', 0x00, 0x05, 0, 0}}));
    Msg back;
    ASSERT_EQ(decode(frame, back), VEXA_OK);
    int32_t n;
    // The 6-byte section ends two bytes into the 4-byte int. The frame itself decodes, and the
    // fault appears only at the first property access.
    EXPECT_EQ(vexaMsg_GetIntProperty(back.m, "n", &n), VEXA_EXCEPTION);
}

TEST(WireMessage, AsBytesCopyNeedsRoom) {
    Msg msg;
    vexaMsg_Create(&msg.m);
    uint8_t buf[25];
    uint32_t size = 0;
    // Too small a buffer is refused, but size is still set to the 25 bytes needed, so a caller can
    // retry with that size.
    EXPECT_EQ(vexaMsg_GetAsBytesCopy(msg.m, buf, 24, &size), VEXA_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 25u);
    ASSERT_EQ(vexaMsg_GetAsBytesCopy(msg.m, buf, 25, &size), VEXA_OK);
    EXPECT_EQ(Bytes(buf, buf + 25), kEmpty);
}

// Touches every lazily decoded part; returns the first failure.
vexa_status touchAll(vexaMsg m) {
    vexaMsgEnum e;
    // Listing the property names forces the properties to be decoded; printing then walks the
    // remaining parts.
    vexa_status st = vexaMsg_GetPropertyNames(m, &e);
    if (st != VEXA_OK) return st;
    vexaMsgEnum_Destroy(e);
    char text[4096];
    return vexaMsg_PrintToBuffer(m, text, sizeof text);
}

TEST(WireHostile, TruncationAtEveryByte) {
    Msg nested;
    vexaMapMsg_Create(&nested.m);
    std::vector<Bytes> frames = {kEmpty, kText,
                                 withHeader(5, cat({kPlainHeaders, {0x18, 0, 0, 0, uint8_t(kMapBody.size())}, kMapBody}))};
    for (const Bytes& full : frames) {
        // Every prefix of each valid frame is tried, from 0 bytes up to one byte short.
        for (size_t cut = 0; cut < full.size(); ++cut) {
            // The field is shorter than the stated total: refused up front.
            Bytes shortField(full.begin(), full.begin() + static_cast<long>(cut));
            Msg a;
            // Here the given length is shorter than the total the frame claims, and that alone
            // must cause a refusal.
            EXPECT_NE(vexaMsg_CreateFromBytesEx(&a.m, reinterpret_cast<const char*>(shortField.data()),
                                                static_cast<uint32_t>(cut)),
                      VEXA_OK);
            // The total itself says the frame ends early: every part parses or fails cleanly.
            if (cut <= 8) continue;
            // Only the low byte of the total is rewritten, which works because every frame here is
            // under 256 bytes (the largest is 116). Prefixes of 8 bytes or fewer are skipped,
            // having no room beyond the frame header.
            Bytes restated = shortField;
            restated[3] = static_cast<uint8_t>(cut);
            Msg b;
            // The decode and touchAll results are ignored; the frame either parses or fails, and
            // the test needs only that it returns.
            if (decode(restated, b) == VEXA_OK) (void)touchAll(b.m);
        }
    }
}

TEST(WireHostile, LengthsPastTheEndAndHugeCounts) {
    // Where the fault shows: while the frame is read, at the first property
    // access, or when the body is first used (each body type has its own text).
    enum Stage { kRead, kProperties, kBody };
    // One hostile frame with the stage where its fault must show, and the expected status and last
    // error text. For example, "headers longer than the frame" claims H = 0x40 = 64 with nothing
    // after it, and "body past the end" claims 0x1000 = 4096 bytes with one present.
    struct Case {
        const char* what;
        Stage stage;
        Bytes frame;
        vexa_status status;
        const char* text;
    };
    const Case cases[] = {
        {"headers longer than the frame", kRead, withHeader(6, {0x16, 0x00, 0x40}), VEXA_EXCEPTION, "Corrupted message"},
        {"properties past the end", kRead, withHeader(6, {0x17, 0x7F, 0xFF, 0xFF, 0xFF}), VEXA_EXCEPTION,
         "Corrupted message"},
        {"body past the end", kRead, withHeader(3, {0x18, 0x00, 0x00, 0x10, 0x00, 0x03}), VEXA_EXCEPTION,
         "Corrupted message"},
        {"unknown tag, giant length", kRead, withHeader(6, {0x99, 0xE8, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         VEXA_EXCEPTION, "Corrupted message"},
        {"unknown tag, length -2", kRead, withHeader(6, {0x99, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
         VEXA_EXCEPTION, "Corrupted message"},
        {"15-byte variable-length long", kRead,
         withHeader(6, {0x1A, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), VEXA_EXCEPTION,
         "Corrupted message"},
        {"fixed header fields past the section", kRead, withHeader(6, {0x16, 0x00, 0x02, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}),
         VEXA_EXCEPTION, "Corrupted message headers"},
        {"destination element past its subject", kRead,
         withHeader(6, {0x16, 0x00, 0x0C, 0x04, 0x02, 0x00, 0x00, 0x01, 0x00, 0x04, 0x01, 0x09, 'a', 0x00, 0x00}),
         VEXA_EXCEPTION, "Corrupted message headers"},
        {"wrong magic", kRead, Bytes{0x00, 0x00, 0x00, 0x0D, 0x99, 0x55, 0xEE, 0xAB, 0x06, 0, 0, 0, 0}, VEXA_EXCEPTION,
         "Corrupted message buffer"},
        {"string property of length 2^62", kProperties,
         withHeader(6, {0x17, 0x00, 0x00, 0x00, 0x0D, 0x02, 'n', 0x00, 0x09, 0xE8, 0x40, 0, 0, 0, 0, 0, 0, 0}),
         VEXA_EXCEPTION, "Corrupted message properties"},
        {"array of a part element", kProperties,
         withHeader(6, {0x17, 0x00, 0x00, 0x00, 0x08, 0x02, 'n', 0x00, 0x0E, 0x03, 0x01, 0x02, 0x03}),
         VEXA_EXCEPTION, "Corrupted message properties"},
        {"invalid type code", kProperties, withHeader(6, {0x17, 0x00, 0x00, 0x00, 0x05, 0x02, 'n', 0x00, 0x13, 0x00}),
         VEXA_EXCEPTION, "Corrupted message properties"},
        {"text without its NUL", kProperties, withHeader(6, {0x17, 0x00, 0x00, 0x00, 0x07, 0x02, 'n', 0x00, 0x09, 0x02, 'a', 'b'}),
         VEXA_EXCEPTION, "Corrupted message properties"},
        {"nested map claiming 2 GB", kBody,
         withHeader(5, {0x18, 0x00, 0x00, 0x00, 0x09, 0x02, 'm', 0x00, 0x0B, 0x7F, 0xFF, 0xFF, 0xFF, 0x00}), VEXA_EOF,
         "Corrupted vexaMapMsg body"},
        {"map entry running past the body", kBody,
         withHeader(5, {0x18, 0x00, 0x00, 0x00, 0x06, 0x02, 'm', 0x00, 0x05, 0x00, 0x00}), VEXA_MSG_EOF,
         "Corrupted vexaMapMsg body"},
        {"stream element of an unknown type", kBody, withHeader(2, {0x18, 0x00, 0x00, 0x00, 0x01, 0x20}), VEXA_EXCEPTION,
         "Corrupted vexaStreamMsg body"},
        {"text body with bytes after the text", kBody, withHeader(3, {0x18, 0x00, 0x00, 0x00, 0x04, 0x02, 'a', 0x00, 0x00}),
         VEXA_EXCEPTION, "Corrupted vexaTextMsg body"},
        {"object body holding a null block", kBody, withHeader(4, {0x18, 0x00, 0x00, 0x00, 0x01, 0xF0}), VEXA_OK, ""},
        {"bytes block past the body", kBody, withHeader(1, {0x18, 0x00, 0x00, 0x00, 0x02, 0x05, 0x01}), VEXA_EOF,
         "Corrupted vexaBytesMsg body"},
        {"compressed bytes body claiming 2^40 bytes from a 3-byte block", kBody,
         withHeader(1, {0x16, 0x00, 0x0B, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x3D, 0x01, 0x3F, 0x02, 0x00,
                        0x18, 0x00, 0x00, 0x00, 0x0A, 0xE5, 0x01, 0, 0, 0, 0, 0x03, 0x78, 0x9C, 0x03}),
         VEXA_CORRUPT_MSG, "Corrupted vexaBytesMsg body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msg m;
        vexa_status st = decode(c.frame, m);
        // For the later stages the frame must first decode cleanly. GetPropertyNames then forces
        // the properties, and MakeWriteable forces the body.
        if (c.stage != kRead) {
            ASSERT_EQ(st, VEXA_OK);
            vexaMsgEnum e;
            st = c.stage == kProperties ? vexaMsg_GetPropertyNames(m.m, &e) : vexaMsg_MakeWriteable(m.m);
        }
        // Statuses differ between body types, for example VEXA_EOF and VEXA_MSG_EOF for the two
        // map cases. An object body holding only a null block is accepted, with an empty error
        // text.
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(msgtest::lastError(), c.text);
    }
}

TEST(WireHostile, DeepNestingIsRefused) {
    // 70 nested maps, each one entry "m" holding the next.
    Bytes body;
    const int depth = 70;
    // The nesting is built from the innermost level outward. Each pass puts an entry "m" of type
    // 0x0B in front, with the 4-byte length of everything already built: the innermost length is
    // 0, and each level adds 8 bytes, giving 560 in all.
    for (int i = depth; i > 0; --i) {
        uint32_t len = static_cast<uint32_t>(body.size());
        Bytes level = {0x02, 'm', 0x00, 0x0B, uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
        body.insert(body.begin(), level.begin(), level.end());
    }
    uint32_t b = static_cast<uint32_t>(body.size());
    // The body length uses all four bytes because 560 does not fit in one. The frame has no header
    // section, and it still decodes.
    Bytes frame = withHeader(5, cat({{0x18, uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)}, body}));
    Msg m;
    ASSERT_EQ(decode(frame, m), VEXA_OK);
    vexaMsg inner;
    // The decode succeeds, and the excess depth is refused only when the nested map is opened.
    EXPECT_EQ(vexaMapMsg_GetMapMsg(m.m, "m", &inner), VEXA_EXCEPTION);
    EXPECT_EQ(msgtest::lastError(), "Corrupted vexaMapMsg body");

    // The same through stream elements, each holding the next stream.
    Bytes items;
    for (int i = depth; i > 0; --i) {
        uint32_t len = static_cast<uint32_t>(items.size());
        // Each stream level is 5 bytes (type 0x12 and a 4-byte length), 350 bytes for all 70.
        Bytes level = {0x12, uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
        items.insert(items.begin(), level.begin(), level.end());
    }
    b = static_cast<uint32_t>(items.size());
    frame = withHeader(2, cat({{0x18, uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)}, items}));
    Msg s;
    ASSERT_EQ(decode(frame, s), VEXA_OK);
    vexaMsgField field;
    EXPECT_EQ(vexaStreamMsg_ReadField(s.m, &field), VEXA_EXCEPTION);
    EXPECT_EQ(msgtest::lastError(), "Corrupted vexaStreamMsg body");
}

}  // namespace

// The acknowledgement frame the library writes without building a message:
// control type 9, no request ID, and the properties "sessid" (long), with a
// credit "consid" (long) and "fcc" (int), then "seqs" (bytes of
// variable-length consumer ID and sequence ID pairs), in that order.
TEST(WireMessage, AcknowledgementFrameWrittenDirectly) {
    auto name = [](const char* text) {
        // The length byte counts the NUL, so "sessid" gets 7.
        Bytes b = {static_cast<uint8_t>(std::strlen(text) + 1)};
        for (const char* p = text; *p; ++p) b.push_back(static_cast<uint8_t>(*p));
        b.push_back(0);
        return b;
    };
    // The long 5 follows its type byte as 8 big-endian bytes.
    const Bytes sessid = cat({name("sessid"), {0x06, 0, 0, 0, 0, 0, 0, 0, 0x05}});
    const Bytes credit = cat({name("consid"), {0x06, 0, 0, 0, 0, 0, 0, 0, 0x07}, name("fcc"), {0x05, 0, 0, 0, 0x02}});
    // The 4-byte seqs block holds the pairs 7,3 and 7,4, taken from the two entries below.
    const Bytes seqs = cat({name("seqs"), {0x0A, 0x04, 0x07, 0x03, 0x07, 0x04}});
    auto props = [](const Bytes& entries) {
        uint32_t n = static_cast<uint32_t>(entries.size());
        return cat({{0x17, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, entries});
    };
    std::vector<vex::vexaDeliveredEntry> entries(2);
    entries[0].consumerId = entries[1].consumerId = 7;
    entries[0].sequenceId = 3;
    entries[1].sequenceId = 4;

    vex::Stream frame, scratch;
    // With a consumer id and credit of 0, the consid and fcc entries are left out and only sessid
    // and seqs are written.
    ASSERT_EQ(vex::_vexaSession_writeAckFrame(frame, scratch, 5, 0, 0, entries), VEXA_OK);
    EXPECT_EQ(Bytes(frame.data(), frame.data() + frame.size()), withHeader(9, props(cat({sessid, seqs}))));
    // The same frame stream is reused, and the comparison takes its whole content, so each call
    // starts the frame afresh. A non-zero consumer id (7) and credit (2) add the consid and fcc
    // entries between sessid and seqs.
    ASSERT_EQ(vex::_vexaSession_writeAckFrame(frame, scratch, 5, 7, 2, entries), VEXA_OK);
    EXPECT_EQ(Bytes(frame.data(), frame.data() + frame.size()), withHeader(9, props(cat({sessid, credit, seqs}))));

    // The same frame as the message form that acknowledgements awaiting a reply use.
    vexaMsg m = nullptr;
    ASSERT_EQ(vex::_vexaMsg_createWithTypeRidPriority(&m, 9, 0, 4), VEXA_OK);
    vex::_vexaProp_setLong(m, "sessid", 5);
    vex::_vexaProp_setLong(m, "consid", 7);
    vex::_vexaProp_setInt(m, "fcc", 2);
    const uint8_t pairs[] = {0x07, 0x03, 0x07, 0x04};
    vex::_vexaProp_setBytes(m, "seqs", pairs, sizeof pairs);
    vex::Stream generic;
    // The generic writer, given the same properties in the same order, must produce exactly the
    // bytes of the direct writer.
    ASSERT_EQ(vex::_vexaMsg_write(m, generic), VEXA_OK);
    EXPECT_EQ(Bytes(generic.data(), generic.data() + generic.size()), Bytes(frame.data(), frame.data() + frame.size()));
    vexaMsg_Destroy(m);
}
