// One line of text per message, in the documented format.
#include "message/message.h"
#include "msg_holder.h"
#include "vexa/internal/print.h"
#include "vexa/msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string printed(vexaMsg m, vexa_status expect = VEXA_OK) {
    char buf[2048];
    EXPECT_EQ(vexaMsg_PrintToBuffer(m, buf, sizeof buf), expect);
    return buf;
}

// Each body type gets its own Msg holder, so all six records are destroyed at scope exit. The
// expected lines show that a message with nothing else set lists only delivery mode and priority
// in Header, and shows Properties={} when it has no properties.
TEST(Print, OneLinePerBodyType) {
    Msg text, map, bytes, stream, object, plain;
    vexaTextMsg_Create(&text.m);
    vexaTextMsg_SetText(text.m, "hi");
    EXPECT_EQ(printed(text.m),
              "TextMessage={Header={ JMSDeliveryMode={PERSISTENT} JMSPriority={4}} Properties={} Body={string:'hi'}");

    vexaMapMsg_Create(&map.m);
    vexaMapMsg_SetInt(map.m, "n", 5);
    vexaMapMsg_SetString(map.m, "s", "v");
    EXPECT_EQ(printed(map.m), "MapMessage={Header={ JMSDeliveryMode={PERSISTENT} JMSPriority={4}} Properties={} "
                              "Body={\"n\"={int:5} \"s\"={string:'v'}}");

    vexaBytesMsg_Create(&bytes.m);
    // A long is written as eight bytes, and a bytes body prints only its length ("8 bytes"), never
    // its contents.
    vexaBytesMsg_WriteLong(bytes.m, 1);
    EXPECT_EQ(printed(bytes.m),
              "BytesMessage={Header={ JMSDeliveryMode={PERSISTENT} JMSPriority={4}} Properties={} Body={byte[]:8 bytes}");

    vexaStreamMsg_Create(&stream.m);
    vexaStreamMsg_WriteShort(stream.m, -2);
    // The char written as 'A' prints in hex as wide_char:0x41, and the double array prints only
    // its element count.
    vexaStreamMsg_WriteChar(stream.m, 'A');
    const double d[] = {1, 2, 3};
    vexaStreamMsg_WriteDoubleArray(stream.m, d, 3);
    EXPECT_EQ(printed(stream.m), "StreamMessage={Header={ JMSDeliveryMode={PERSISTENT} JMSPriority={4}} Properties={} "
                                 "Body={{short:-2} {wide_char:0x41} {double-array:[3 elements]}}");

    vexaObjectMsg_Create(&object.m);
    vexaObjectMsg_SetObjectBytes(object.m, "abc", 3);
    EXPECT_EQ(printed(object.m), "ObjectMessage={Header={ JMSDeliveryMode={PERSISTENT} JMSPriority={4}} Properties={} "
                                 "Body={object:[3 bytes]}");

    // On a plain message every header is set. The expected text puts encoding and the two
    // destinations first, whatever order the setters ran in.
    vexaMsg_Create(&plain.m);
    vexaMsg_SetDeliveryMode(plain.m, VEXA_NON_PERSISTENT);
    vexaMsg_SetPriority(plain.m, 9);
    vexaMsg_SetMessageID(plain.m, "ID:7");
    vexaMsg_SetCorrelationID(plain.m, "corr");
    vexaMsg_SetType(plain.m, "kind");
    vexaMsg_SetEncoding(plain.m, "UTF-8");
    vexaMsg_SetTimestamp(plain.m, 1000);
    vexaMsg_SetExpiration(plain.m, 2000);
    vexaMsg_SetRedelivered(plain.m, VEXA_TRUE);
    // The expected text pairs the destination built with 1 with QUEUE and the one built with 2
    // with TOPIC.
    vex::_vexaMsg_setDestinationRef(plain.m, std::make_shared<vex::Destination>(1, "orders"));
    vex::_vexaMsg_setReplyToRef(plain.m, std::make_shared<vex::Destination>(2, "replies"));
    vexaMsg_SetBooleanProperty(plain.m, "b", VEXA_TRUE);
    vexaMsg_SetByteProperty(plain.m, "y", -3);
    // 1LL << 40 is 1099511627776, the long value in the expected text.
    vexaMsg_SetLongProperty(plain.m, "l", 1LL << 40);
    // Floats print with six decimals, so 0.5f appears as 0.500000.
    vexaMsg_SetFloatProperty(plain.m, "f", 0.5f);
    // A string property set to nullptr is kept and prints as {null}.
    vexaMsg_SetStringProperty(plain.m, "nul", nullptr);
    EXPECT_EQ(printed(plain.m),
              "Message={Header={ encoding={UTF-8} JMSDestination={QUEUE:'orders'} JMSReplyTo={TOPIC:'replies'} "
              "JMSDeliveryMode={NON_PERSISTENT} JMSPriority={9} JMSMessageID={ID:7} JMSCorrelationID={corr} "
              "JMSType={kind} JMSTimestamp={1000} JMSExpiration={2000} JMSRedelivered={true}} "
              "Properties={\"b\"={boolean:true} \"y\"={byte:-3} \"l\"={long:1099511627776} \"f\"={float:0.500000} "
              "\"nul\"={null}} }");
}

TEST(Print, NestedMessagesAndFileOutput) {
    Msg map;
    vexaMapMsg_Create(&map.m);
    vexaMsg inner;
    vexaStreamMsg_Create(&inner);
    vexaStreamMsg_WriteString(inner, "x");
    vexaMapMsg_SetStreamMsg(map.m, "s", inner, VEXA_TRUE);
    EXPECT_EQ(printed(map.m), "MapMessage={Header={ JMSDeliveryMode={PERSISTENT} JMSPriority={4}} Properties={} "
                              "Body={\"s\"={Stream-Message:{{string:'x'}}}}");

    char* data = nullptr;
    size_t size = 0;
    // open_memstream only fills data and size on flush or close, so the comparison must come after
    // fclose.
    FILE* f = open_memstream(&data, &size);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(vexaMsg_PrintFile(map.m, f), VEXA_OK);
    std::fclose(f);
    // PrintFile writes the same line that PrintToBuffer produces, followed by one newline.
    EXPECT_EQ(std::string(data, size), std::string(printed(map.m)) + "\n");
    std::free(data);
}

TEST(Print, BufferLimitsAndInvalidMessages) {
    Msg text;
    vexaTextMsg_Create(&text.m);
    vexaTextMsg_SetText(text.m, "hi");
    char small[16];
    // Sixteen bytes cannot hold the text message line, so the call reports
    // VEXA_INSUFFICIENT_BUFFER.
    EXPECT_EQ(vexaMsg_PrintToBuffer(text.m, small, sizeof small), VEXA_INSUFFICIENT_BUFFER);
    char buf[128];
    // A null message still writes "{NULL}\n" into the buffer while it returns VEXA_INVALID_MSG.
    EXPECT_EQ(vexaMsg_PrintToBuffer(nullptr, buf, sizeof buf), VEXA_INVALID_MSG);
    EXPECT_STREQ(buf, "{NULL}\n");
    EXPECT_EQ(vexaMsg_PrintToBuffer(text.m, nullptr, 10), VEXA_INVALID_ARG);

    vexaMsgField field{};
    field.type = VEXA_FIELD_TYPE_UTF8;
    field.data.utf8Value = nullptr;
    // A UTF8 field with a null pointer prints as string:'NULL'. A null field pointer prints
    // "(null)", and an unknown type such as 99 prints "unknown:<null>". All three return VEXA_OK.
    ASSERT_EQ(vexaMsgField_PrintToBuffer(&field, buf, sizeof buf), VEXA_OK);
    EXPECT_STREQ(buf, "string:'NULL'");
    ASSERT_EQ(vexaMsgField_PrintToBuffer(nullptr, buf, sizeof buf), VEXA_OK);
    EXPECT_STREQ(buf, "(null)");
    field.type = 99;
    ASSERT_EQ(vexaMsgField_PrintToBuffer(&field, buf, sizeof buf), VEXA_OK);
    EXPECT_STREQ(buf, "unknown:<null>");
}

TEST(Print, ShortFrameFieldIsRefused) {
    // A stored field shorter than the frame it announces must not be read past.
    const char frame[] = {0x00, 0x00, 0x00, 0x40, char(0x99), 0x55, char(0xEE), char(0xAA), 0x06, 0, 0, 0, 0};
    vexaMsg m = nullptr;
    // Both the whole 13-byte frame and its first 8 bytes are rejected as VEXA_CORRUPT_MSG, and on
    // failure the output handle stays nullptr.
    EXPECT_EQ(vex::_vexaMsg_CreateFromBytesEx(&m, frame, sizeof frame), VEXA_CORRUPT_MSG);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(vex::_vexaMsg_CreateFromBytesEx(&m, frame, 8), VEXA_CORRUPT_MSG);
}

}  // namespace
