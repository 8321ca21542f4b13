// Map, stream, text, bytes and object bodies: modes, checks and limits.
#include "message/message.h"
#include "msg_holder.h"
#include "vexa/msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A new stream body is write-only until Reset, and then read-only. ReadShort on the int 5 fails
// without moving the cursor, so ReadLong then reads the same 5 widened. The string "7" reads as
// int 7. Past the last field the result is EOF, and a null output is INVALID_ARG.
TEST(StreamBody, CursorModesAndConversions) {
    Msg msg;
    ASSERT_EQ(vexaStreamMsg_Create(&msg.m), VEXA_OK);
    int32_t i;
    EXPECT_EQ(vexaStreamMsg_ReadInt(msg.m, &i), VEXA_MSG_NOT_READABLE);
    ASSERT_EQ(vexaStreamMsg_WriteInt(msg.m, 5), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_WriteString(msg.m, "7"), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_Reset(msg.m), VEXA_OK);
    EXPECT_EQ(vexaStreamMsg_WriteInt(msg.m, 1), VEXA_MSG_NOT_WRITEABLE);
    int16_t s;
    EXPECT_EQ(vexaStreamMsg_ReadShort(msg.m, &s), VEXA_CONVERSION_FAILED);
    int64_t l;
    ASSERT_EQ(vexaStreamMsg_ReadLong(msg.m, &l), VEXA_OK);
    EXPECT_EQ(l, 5);
    ASSERT_EQ(vexaStreamMsg_ReadInt(msg.m, &i), VEXA_OK);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(vexaStreamMsg_ReadInt(msg.m, &i), VEXA_MSG_EOF);
    EXPECT_EQ(vexaStreamMsg_ReadInt(msg.m, nullptr), VEXA_INVALID_ARG);
    // Made writeable, writes append after what is there.
    ASSERT_EQ(vexaMsg_MakeWriteable(msg.m), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_WriteInt(msg.m, 9), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_Reset(msg.m), VEXA_OK);
    vexaMsgField f;
    ASSERT_EQ(vexaStreamMsg_ReadField(msg.m, &f), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_ReadField(msg.m, &f), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_ReadField(msg.m, &f), VEXA_OK);
    EXPECT_EQ(f.type, VEXA_FIELD_TYPE_INT);
    EXPECT_EQ(f.data.intValue, 9);
    // FreeField releases what ReadField placed in the field.
    EXPECT_EQ(vexaStreamMsg_FreeField(&f), VEXA_OK);
    // Clearing the body empties it and makes it writable again.
    ASSERT_EQ(vexaMsg_ClearBody(msg.m), VEXA_OK);
    EXPECT_EQ(vexaStreamMsg_WriteInt(msg.m, 1), VEXA_OK);
    const void* p;
    uint32_t n;
    EXPECT_EQ(vexaStreamMsg_GetBytes(msg.m, &p, &n), VEXA_NOT_IMPLEMENTED);
}

// A map call on a text body gives INVALID_MSG, an empty name gives INVALID_ARG and an absent name
// gives NOT_FOUND. A null array is allowed only with count 0, and is stored as an int array with
// count 0 and no data.
TEST(MapBody, ChecksArraysAndNesting) {
    Msg msg, text;
    ASSERT_EQ(vexaMapMsg_Create(&msg.m), VEXA_OK);
    ASSERT_EQ(vexaTextMsg_Create(&text.m), VEXA_OK);
    int32_t v;
    EXPECT_EQ(vexaMapMsg_GetInt(text.m, "a", &v), VEXA_INVALID_MSG);
    EXPECT_EQ(vexaMapMsg_SetInt(msg.m, "", 1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaMapMsg_GetInt(msg.m, "a", &v), VEXA_NOT_FOUND);

    EXPECT_EQ(vexaMapMsg_SetIntArray(msg.m, "a", nullptr, 3), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaMapMsg_SetIntArray(msg.m, "a", nullptr, 0), VEXA_OK);
    const int32_t one[] = {1};
    EXPECT_EQ(vexaMapMsg_SetIntArray(msg.m, "neg", one, -1), VEXA_INVALID_ARG);
    vexaMsgField f;
    ASSERT_EQ(vexaMapMsg_GetField(msg.m, "a", &f), VEXA_OK);
    EXPECT_EQ(f.type, VEXA_FIELD_TYPE_INT_ARRAY);
    EXPECT_EQ(f.count, 0u);
    EXPECT_EQ(f.data.intArray, nullptr);
    // A count whose byte size cannot be described is refused before copying.
    const int64_t big[1] = {0};
    EXPECT_NE(vexaMapMsg_SetLongArray(msg.m, "huge", big, 0x7FFFFFFF), VEXA_OK);

    // A nested value must be a map message and not the map itself.
    EXPECT_EQ(vexaMapMsg_SetMapMsg(msg.m, "n", text.m, VEXA_FALSE), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaMapMsg_SetMapMsg(msg.m, "self", msg.m, VEXA_FALSE), VEXA_INVALID_ARG);
    vexaMsg inner;
    ASSERT_EQ(vexaMapMsg_Create(&inner), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetMapMsg(msg.m, "inner", inner, VEXA_FALSE), VEXA_OK);
    // The map now holds inner; putting the map into inner would make a cycle.
    EXPECT_EQ(vexaMapMsg_SetMapMsg(inner, "outer", msg.m, VEXA_FALSE), VEXA_INVALID_ARG);
    vexaMsg got;
    ASSERT_EQ(vexaMapMsg_GetMapMsg(msg.m, "inner", &got), VEXA_OK);
    EXPECT_EQ(got, inner);
    EXPECT_EQ(vexaMapMsg_GetStreamMsg(msg.m, "inner", &got), VEXA_CONVERSION_FAILED);
    vexaMsg_Destroy(inner);  // our own reference; the map keeps its own
    // The nested map is still reachable after the test's own handle is destroyed, and can still be
    // written.
    ASSERT_EQ(vexaMapMsg_GetMapMsg(msg.m, "inner", &got), VEXA_OK);
    EXPECT_EQ(vexaMapMsg_SetInt(got, "x", 1), VEXA_OK);

    // Referenced bytes with a null pointer are stored as empty: the length 5 is not kept. The
    // outputs are preset to non-zero values to show that both are overwritten.
    ASSERT_EQ(vexaMapMsg_SetReferencedBytes(msg.m, "ref", nullptr, 5), VEXA_OK);
    const void* p = &v;
    uint32_t n = 9;
    ASSERT_EQ(vexaMapMsg_GetBytes(msg.m, "ref", &p, &n), VEXA_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
}

// A copy behaves like a received message: its body can be read but not written until
// MakeWriteable.
TEST(MapBody, ReceivedMapIsReadOnly) {
    Msg msg, copy;
    ASSERT_EQ(vexaMapMsg_Create(&msg.m), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetString(msg.m, "s", "v"), VEXA_OK);
    ASSERT_EQ(vexaMsg_CreateCopy(msg.m, &copy.m), VEXA_OK);
    EXPECT_EQ(vexaMapMsg_SetInt(copy.m, "a", 1), VEXA_MSG_NOT_WRITEABLE);
    const char* s;
    ASSERT_EQ(vexaMapMsg_GetString(copy.m, "s", &s), VEXA_OK);
    EXPECT_STREQ(s, "v");
    ASSERT_EQ(vexaMsg_MakeWriteable(copy.m), VEXA_OK);
    // Replacing a value that pointed into the received bytes keeps the others valid.
    ASSERT_EQ(vexaMapMsg_SetInt(copy.m, "a", 1), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetString(copy.m, "s", "w"), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_GetString(copy.m, "s", &s), VEXA_OK);
    EXPECT_STREQ(s, "w");
}

// WriteInt writes 4 big-endian bytes. WriteUTF writes a 2-byte length and then the characters,
// making 8 bytes in all. Reads need Reset first, after which writes are refused and reading past
// the end gives EOF.
TEST(BytesBody, WritesReadsAndModes) {
    Msg msg;
    ASSERT_EQ(vexaBytesMsg_Create(&msg.m), VEXA_OK);
    ASSERT_EQ(vexaBytesMsg_WriteInt(msg.m, 1), VEXA_OK);
    ASSERT_EQ(vexaBytesMsg_WriteUTF(msg.m, "ab"), VEXA_OK);
    const void* p;
    uint32_t n;
    ASSERT_EQ(vexaBytesMsg_GetBytes(msg.m, &p, &n), VEXA_OK);
    ASSERT_EQ(n, 8u);
    const uint8_t expected[] = {0, 0, 0, 1, 0, 2, 'a', 'b'};
    EXPECT_EQ(std::memcmp(p, expected, 8), 0);
    int32_t i;
    EXPECT_EQ(vexaBytesMsg_ReadInt(msg.m, &i), VEXA_MSG_NOT_READABLE);
    ASSERT_EQ(vexaBytesMsg_Reset(msg.m), VEXA_OK);
    EXPECT_EQ(vexaBytesMsg_WriteInt(msg.m, 2), VEXA_MSG_NOT_WRITEABLE);
    ASSERT_EQ(vexaBytesMsg_ReadInt(msg.m, &i), VEXA_OK);
    EXPECT_EQ(i, 1);
    const char* utf;
    uint32_t len;
    ASSERT_EQ(vexaBytesMsg_ReadUTF(msg.m, &utf, &len), VEXA_OK);
    EXPECT_EQ(std::string(utf, len), "ab");
    int8_t b;
    EXPECT_EQ(vexaBytesMsg_ReadByte(msg.m, &b), VEXA_MSG_EOF);
    std::string big(65536, 'x');
    // The body is cleared first to make it writable again. 65536 characters exceed what a 2-byte
    // length can hold.
    ASSERT_EQ(vexaMsg_ClearBody(msg.m), VEXA_OK);
    EXPECT_EQ(vexaBytesMsg_WriteUTF(msg.m, big.c_str()), VEXA_INVALID_SIZE);
}

// A request of 0 is INVALID_ARG. A request of 10 with 4 left returns 4. At the end the call still
// succeeds, giving a null pointer and -1. The body length is the total size, whatever the cursor
// position.
TEST(BytesBody, ReadBytesInPiecesThenEnd) {
    Msg msg;
    ASSERT_EQ(vexaBytesMsg_Create(&msg.m), VEXA_OK);
    ASSERT_EQ(vexaBytesMsg_WriteBytes(msg.m, "wxyz", 4), VEXA_OK);
    ASSERT_EQ(vexaBytesMsg_Reset(msg.m), VEXA_OK);
    const void* p;
    int32_t len;
    EXPECT_EQ(vexaBytesMsg_ReadBytes(msg.m, &p, 0, &len), VEXA_INVALID_ARG);
    ASSERT_EQ(vexaBytesMsg_ReadBytes(msg.m, &p, 10, &len), VEXA_OK);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(static_cast<const char*>(p), 4), "wxyz");
    ASSERT_EQ(vexaBytesMsg_ReadBytes(msg.m, &p, 10, &len), VEXA_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(len, -1);
    int32_t body;
    ASSERT_EQ(vexaBytesMsg_GetBodyLength(msg.m, &body), VEXA_OK);
    EXPECT_EQ(body, 4);
}

// A null buffer with a nonzero length is refused. The copy refuses SetBytes until MakeWriteable,
// after which WriteByte appends to the copied "abc".
TEST(BytesBody, SetBytesAndReceivedAppend) {
    Msg msg, copy;
    ASSERT_EQ(vexaBytesMsg_Create(&msg.m), VEXA_OK);
    EXPECT_EQ(vexaBytesMsg_SetBytes(msg.m, nullptr, 3), VEXA_INVALID_ARG);
    ASSERT_EQ(vexaBytesMsg_SetBytes(msg.m, "abc", 3), VEXA_OK);
    // An empty body is accepted and replaces the old one.
    ASSERT_EQ(vexaBytesMsg_SetBytes(msg.m, "", 0), VEXA_OK);
    const void* p;
    uint32_t n = 7;
    ASSERT_EQ(vexaBytesMsg_GetBytes(msg.m, &p, &n), VEXA_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(vexaBytesMsg_SetBytes(msg.m, "abc", 3), VEXA_OK);
    ASSERT_EQ(vexaMsg_CreateCopy(msg.m, &copy.m), VEXA_OK);
    EXPECT_EQ(vexaBytesMsg_SetBytes(copy.m, "x", 1), VEXA_MSG_NOT_WRITEABLE);
    ASSERT_EQ(vexaMsg_MakeWriteable(copy.m), VEXA_OK);
    ASSERT_EQ(vexaBytesMsg_WriteByte(copy.m, 'd'), VEXA_OK);
    ASSERT_EQ(vexaBytesMsg_GetBytes(copy.m, &p, &n), VEXA_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(p), n), "abcd");
}

// A new text message has no body and its text reads as null. SetText("") creates a body, and its
// copy reads back "" rather than null. An object message refuses a null buffer and text calls. Its
// copy is read-only until ClearBody.
TEST(TextAndObjectBodies, NullEmptyAndReadOnly) {
    Msg text, copy, empty;
    ASSERT_EQ(vexaTextMsg_Create(&text.m), VEXA_OK);
    const char* t = "x";
    ASSERT_EQ(vexaTextMsg_GetText(text.m, &t), VEXA_OK);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(vexaTextMsg_GetText(text.m, nullptr), VEXA_INVALID_ARG);
    EXPECT_FALSE(vex::_hasBody(text.m));
    ASSERT_EQ(vexaTextMsg_SetText(text.m, ""), VEXA_OK);
    EXPECT_TRUE(vex::_hasBody(text.m));
    ASSERT_EQ(vexaMsg_CreateCopy(text.m, &empty.m), VEXA_OK);
    ASSERT_EQ(vexaTextMsg_GetText(empty.m, &t), VEXA_OK);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    vexaMsgType type;
    ASSERT_EQ(vexaMsg_GetBodyType(empty.m, &type), VEXA_OK);
    EXPECT_EQ(type, VEXA_MESSAGE_TYPE_TEXT);

    Msg obj;
    ASSERT_EQ(vexaObjectMsg_Create(&obj.m), VEXA_OK);
    EXPECT_EQ(vexaObjectMsg_SetObjectBytes(obj.m, nullptr, 1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaTextMsg_SetText(obj.m, "x"), VEXA_INVALID_MSG);
    ASSERT_EQ(vexaObjectMsg_SetObjectBytes(obj.m, "ab", 2), VEXA_OK);
    ASSERT_EQ(vexaMsg_CreateCopy(obj.m, &copy.m), VEXA_OK);
    EXPECT_EQ(vexaObjectMsg_SetObjectBytes(copy.m, "cd", 2), VEXA_MSG_NOT_WRITEABLE);
    ASSERT_EQ(vexaMsg_ClearBody(copy.m), VEXA_OK);
    EXPECT_EQ(vexaObjectMsg_SetObjectBytes(copy.m, "cd", 2), VEXA_OK);
}

TEST(WireReferences, CopiesWhenTurnedOff) {
    // With wire references off every received value is a private copy.
    Msg msg;
    ASSERT_EQ(vexaMapMsg_Create(&msg.m), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetString(msg.m, "s", "value"), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetStringProperty(msg.m, "p", "prop"), VEXA_OK);
    for (bool allowed : {false, true}) {
        // This is a process-wide switch, so each copy is made after setting it.
        vex::_vexaStream_setWireRefAllowed(allowed);
        Msg copy;
        ASSERT_EQ(vexaMsg_CreateCopy(msg.m, &copy.m), VEXA_OK);
        const char* s;
        ASSERT_EQ(vexaMapMsg_GetString(copy.m, "s", &s), VEXA_OK);
        EXPECT_STREQ(s, "value");
        ASSERT_EQ(vexaMsg_GetStringProperty(copy.m, "p", &s), VEXA_OK);
        EXPECT_STREQ(s, "prop");
        // The wire buffers are kept only when references are allowed, yet both copies read the
        // same values.
        EXPECT_EQ(copy.m->bodyWire != nullptr, allowed);
        EXPECT_EQ(copy.m->headerWire != nullptr, allowed);
    }
    // Leaves the switch on for later tests.
    vex::_vexaStream_setWireRefAllowed(true);
}

}  // namespace
