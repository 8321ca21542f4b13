// The exact failure texts recorded by the public message functions.
#include "error_text.h"
#include "msg_holder.h"
#include "vexa/msg.h"
#include "vexa/status.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using msgtest::lastError;

// One call to check: a label for SCOPED_TRACE, the deferred call, the status it must return and
// the error text it must leave behind, with the stamp removed by lastError.
struct Row {
    const char* what;
    std::function<vexa_status()> call;
    vexa_status status;
    std::string text;
};

// The rows run in order and the text is read straight after each call, so each check sees the text
// left by its own call. A stale text from an earlier row would fail the comparison.
void check(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), r.status);
        EXPECT_EQ(lastError(), r.text);
    }
}

// Priority 10 and delivery mode 3 are out of range. Null or empty names share one text, and a null
// output pointer has its own. An absent property returns NOT_FOUND and leaves no text. Writing a
// copy's properties, or passing a null message, leaves the generic status text.
TEST(ErrorTexts, HeaderAndPropertyChecks) {
    Msg m, copy;
    ASSERT_EQ(vexaMsg_Create(&m.m), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetIntProperty(m.m, "n", 5), VEXA_OK);
    ASSERT_EQ(vexaMsg_CreateCopy(m.m, &copy.m), VEXA_OK);
    int32_t i;
    const char* s;
    const std::string nullOut = "The 'value' parameter is a memory address location and cannot be NULL";
    check({
        {"priority", [&] { return vexaMsg_SetPriority(m.m, 10); }, VEXA_INVALID_ARG, "Priority out of range"},
        {"delivery mode", [&] { return vexaMsg_SetDeliveryMode(m.m, 3); }, VEXA_INVALID_ARG, "Invalid delivery mode"},
        {"empty name", [&] { return vexaMsg_SetIntProperty(m.m, "", 1); }, VEXA_INVALID_ARG,
         "Name can not be null or an empty string"},
        {"null name", [&] { return vexaMsg_GetIntProperty(m.m, nullptr, &i); }, VEXA_INVALID_ARG,
         "Name can not be null or an empty string"},
        {"null out", [&] { return vexaMsg_GetIntProperty(m.m, "n", nullptr); }, VEXA_INVALID_ARG, nullOut},
        {"missing property", [&] { return vexaMsg_GetIntProperty(m.m, "absent", &i); }, VEXA_NOT_FOUND, ""},
        {"received properties", [&] { return vexaMsg_SetIntProperty(copy.m, "x", 1); }, VEXA_MSG_NOT_WRITEABLE,
         vexaStatus_GetText(VEXA_MSG_NOT_WRITEABLE)},
        {"invalid message", [&] { return vexaMsg_GetStringProperty(nullptr, "n", &s); }, VEXA_INVALID_MSG,
         vexaStatus_GetText(VEXA_INVALID_MSG)},
    });
}

// A conversion text names the property, the stored type and the requested type. A null string,
// bytes and a char show "unknown" as the stored type, while the requested type always has its
// word, including "byte array".
TEST(ErrorTexts, ConversionFailuresNameBothTypes) {
    Msg m;
    ASSERT_EQ(vexaMapMsg_Create(&m.m), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetIntProperty(m.m, "n", 5), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetStringProperty(m.m, "s", "7"), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetBooleanProperty(m.m, "b", VEXA_TRUE), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetDoubleProperty(m.m, "d", 1.5), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetStringProperty(m.m, "z", nullptr), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetBytes(m.m, "raw", "ab", 2), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetChar(m.m, "c", 'q'), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetInt(m.m, "k", 3), VEXA_OK);
    int16_t sh;
    int32_t i;
    uint16_t ch;
    float f;
    const void* bytes;
    uint32_t len;
    vexa_bool b;
    check({
        {"int as short", [&] { return vexaMsg_GetShortProperty(m.m, "n", &sh); }, VEXA_CONVERSION_FAILED,
         "Invalid conversion, Name='n'. Can not convert int to short value"},
        {"double as float", [&] { return vexaMsg_GetFloatProperty(m.m, "d", &f); }, VEXA_CONVERSION_FAILED,
         "Invalid conversion, Name='d'. Can not convert double to float value"},
        {"boolean as int", [&] { return vexaMsg_GetIntProperty(m.m, "b", &i); }, VEXA_CONVERSION_FAILED,
         "Invalid conversion, Name='b'. Can not convert boolean to int value"},
        {"null as boolean", [&] { return vexaMsg_GetBooleanProperty(m.m, "z", &b); }, VEXA_CONVERSION_FAILED,
         "Invalid conversion, Name='z'. Can not convert unknown to boolean value"},
        {"missing field", [&] { return vexaMapMsg_GetChar(m.m, "missing", &ch); }, VEXA_NOT_FOUND, ""},
        {"bytes as int", [&] { return vexaMapMsg_GetInt(m.m, "raw", &i); }, VEXA_CONVERSION_FAILED,
         "Invalid conversion, Name='raw'. Can not convert unknown to int value"},
        {"char as short", [&] { return vexaMapMsg_GetShort(m.m, "c", &sh); }, VEXA_CONVERSION_FAILED,
         "Invalid conversion, Name='c'. Can not convert unknown to short value"},
        {"int as bytes", [&] { return vexaMapMsg_GetBytes(m.m, "k", &bytes, &len); }, VEXA_CONVERSION_FAILED,
         "Invalid conversion, Name='k'. Can not convert int to byte array value"},
    });
    // A string read as char or as bytes fails with the requested type's word.
    Msg st;
    // A stream field has no name, so its texts show Name=''.
    ASSERT_EQ(vexaStreamMsg_Create(&st.m), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_WriteString(st.m, "7"), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_Reset(st.m), VEXA_OK);
    check({
        {"stream string as char", [&] { return vexaStreamMsg_ReadChar(st.m, &ch); }, VEXA_CONVERSION_FAILED,
         "Invalid conversion, Name=''. Can not convert string to char value"},
        {"stream string as bytes",
         [&] {
             const void* p;
             uint32_t n;
             return vexaStreamMsg_ReadBytes(st.m, &p, &n);
         },
         VEXA_CONVERSION_FAILED, "Invalid conversion, Name=''. Can not convert string to byte array value"},
    });
}

// A wrong body type, a read-only map and a body not yet reset each give fixed texts. The two array
// checks have their own texts, one for a null array with a count and one for a negative count. A
// null output to GetText gives the plain "Invalid argument".
TEST(ErrorTexts, BodyChecks) {
    Msg text, map, received, stream, bytes, other;
    ASSERT_EQ(vexaTextMsg_Create(&text.m), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_Create(&map.m), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetInt(map.m, "n", 1), VEXA_OK);
    ASSERT_EQ(vexaMsg_CreateCopy(map.m, &received.m), VEXA_OK);
    ASSERT_EQ(vexaStreamMsg_Create(&stream.m), VEXA_OK);
    ASSERT_EQ(vexaBytesMsg_Create(&bytes.m), VEXA_OK);
    int32_t i;
    int32_t n;
    const void* p;
    const char* s;
    const int32_t ints[] = {1, 2};
    check({
        {"wrong body type", [&] { return vexaMapMsg_SetInt(text.m, "n", 1); }, VEXA_INVALID_MSG,
         "Incorrect message type"},
        {"received map", [&] { return vexaMapMsg_SetInt(received.m, "m", 1); }, VEXA_MSG_NOT_WRITEABLE,
         "Message not writable"},
        {"map empty name", [&] { return vexaMapMsg_SetInt(map.m, "", 1); }, VEXA_INVALID_ARG,
         "Name can not be null or an empty string"},
        {"nested text message", [&] { return vexaMapMsg_SetMapMsg(map.m, "x", text.m, VEXA_FALSE); },
         VEXA_INVALID_ARG, "The nested message is not a vexaMapMsg"},
        {"null array with count", [&] { return vexaMapMsg_SetIntArray(map.m, "a", nullptr, 3); }, VEXA_INVALID_ARG,
         "For a NULL array, the 'count' parameter must be equal to zero"},
        {"negative count", [&] { return vexaMapMsg_SetIntArray(map.m, "a", ints, -1); }, VEXA_INVALID_ARG,
         "For an array, the 'count' parameter must be a positive value"},
        {"stream not reset", [&] { return vexaStreamMsg_ReadInt(stream.m, &i); }, VEXA_MSG_NOT_READABLE,
         "Message not readable"},
        {"bytes not reset", [&] { return vexaBytesMsg_ReadInt(bytes.m, &i); }, VEXA_MSG_NOT_READABLE,
         "Message not readable"},
        {"bytes zero request", [&] { return vexaBytesMsg_ReadBytes(bytes.m, &p, 0, &n); }, VEXA_INVALID_ARG,
         "The requested length must be a positive value"},
        {"text null out", [&] { return vexaTextMsg_GetText(text.m, nullptr); }, VEXA_INVALID_ARG,
         "Invalid argument"},
        {"text of a map", [&] { return vexaTextMsg_GetText(map.m, &s); }, VEXA_INVALID_MSG,
         "Incorrect message type"},
    });
    // Reset turns the empty stream to reading, so the read hits the end with the generic EOF text,
    // and writing is now refused.
    ASSERT_EQ(vexaStreamMsg_Reset(stream.m), VEXA_OK);
    check({
        {"stream end", [&] { return vexaStreamMsg_ReadInt(stream.m, &i); }, VEXA_MSG_EOF,
         vexaStatus_GetText(VEXA_MSG_EOF)},
        {"stream written in read mode", [&] { return vexaStreamMsg_WriteInt(stream.m, 1); }, VEXA_MSG_NOT_WRITEABLE,
         "Message not writable"},
    });
    // The bytes body likewise refuses writes once reset.
    ASSERT_EQ(vexaBytesMsg_Reset(bytes.m), VEXA_OK);
    check({
        {"bytes written in read mode", [&] { return vexaBytesMsg_WriteInt(bytes.m, 1); }, VEXA_MSG_NOT_WRITEABLE,
         "Message not writable"},
    });
}

}  // namespace
