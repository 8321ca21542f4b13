// The server's fixed frames and property sections against hand-written bytes.
#include "wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexts {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies any byte container, such as a fixed-size frame, into a vector so EXPECT_EQ can compare it
// with a literal.
template <class A>
Bytes bytes(const A& a) {
    return Bytes(a.begin(), a.end());
}

TEST(TestServerWire, FixedFramesByteForByte) {
    // Each frame starts with a four-byte big-endian total length (8 for ping, 9 for the flow
    // response) followed by the same four fixed bytes. bareSuccess adds its kind byte and then the
    // request id 0x01020304 in big-endian order.
    EXPECT_EQ(bytes(wire::ping()), (Bytes{0x00, 0x00, 0x00, 0x08, 0x99, 0x55, 0xEE, 0xAA}));
    EXPECT_EQ(bytes(wire::flowResponse()), (Bytes{0x00, 0x00, 0x00, 0x09, 0x99, 0x55, 0xEE, 0xAA, 0x1F}));
    EXPECT_EQ(bytes(wire::bareSuccess(0x01020304)),
              (Bytes{0x00, 0x00, 0x00, 0x0D, 0x99, 0x55, 0xEE, 0xAA, 0x0A, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(bytes(wire::clientHello()), (Bytes{0x77, 0x99, 0xAA, 0xDD, 0, 0, 0, 0, 0, 0, 0, 0}));
    // serverHello writes its three arguments as big-endian 32-bit words, so -1 becomes four 0xFF
    // bytes and 3000 becomes 0x00000BB8.
    EXPECT_EQ(bytes(wire::serverHello(-1, 3, 3000)),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3, 0x00, 0x00, 0x0B, 0xB8}));
}

TEST(TestServerWire, HandshakeAnswerTruncatesAndDoesNotOverflow) {
    struct Case {
        int32_t t;
        uint32_t answer;
    } cases[] = {
        {3000, 2000},
        {1, 0},
        {-5, static_cast<uint32_t>(-3)},                  // toward zero
        {0x7FFFFFFF, 1431655764},                          // 2*T does not fit 32 bits
        {INT32_MIN, static_cast<uint32_t>(-1431655765)},
    };
    // The third word is 2*T/3, computed without 32-bit overflow and truncated toward zero. For
    // example, 3000 gives 2000, -5 gives -10/3 = -3, and 0x7FFFFFFF gives 4294967294/3 =
    // 1431655764.
    for (const auto& c : cases) {
        auto a = wire::clientAnswer(c.t);
        EXPECT_EQ(wire::getU32(a.data()), 1u) << c.t;
        EXPECT_EQ(wire::getU32(a.data() + 4), 3u) << c.t;
        EXPECT_EQ(wire::getU32(a.data() + 8), c.answer) << c.t;
    }
    // With the second argument true, the first word becomes 0 instead of 1.
    EXPECT_EQ(wire::getU32(wire::clientAnswer(30, true).data()), 0u);
}

TEST(TestServerWire, FailureFrameLayout) {
    Bytes want = {0x00, 0x00, 0x00, 0x2A, 0x99, 0x55, 0xEE, 0xAA, 0x0B, 0x00, 0x00, 0x00, 0x07,
                  0x17, 0x00, 0x00, 0x00, 0x18,
                  0x04, 'e', 'r', 'r', 0x00, 0x05, 0x00, 0x00, 0x00, 0x1B,
                  0x05, 'd', 'e', 's', 'c', 0x00, 0x09, 0x05, 'n', 'o', 'p', 'e', 0x00};
    // The length bytes are overwritten from the vector's real size, so the literal need not be
    // counted by hand. Offset 3 holds the total length, and offset 17 holds the section length,
    // which counts only the bytes after the five-byte section header at offset 13.
    want[3] = static_cast<uint8_t>(want.size());
    want[17] = static_cast<uint8_t>(want.size() - 18);
    EXPECT_EQ(wire::failure(7, 27, std::string("nope")), want);
    // Without desc only err is present.
    Bytes bare = wire::failure(7, 2, std::nullopt);
    // With no desc, the frame ends after the err entry: 18 bytes of frame and section header plus
    // 10 for err. The last byte is the low byte of the code 2.
    ASSERT_EQ(bare.size(), 28u);
    EXPECT_EQ(bare[27], 0x02);
}

TEST(TestServerWire, EveryScalarTypeEncodesAsDocumented) {
    struct Case {
        Value v;
        Bytes encoded;  // type byte and value
    } cases[] = {
        {Value::null(), {0x00}},
        {Value::boolean(true), {0x01, 0x01}},
        {Value::byte(-2), {0x02, 0xFE}},
        {{Type::Char, 0x41, 0, {}}, {0x03, 0x00, 0x41}},
        {Value::shortv(-300), {0x04, 0xFE, 0xD4}},
        {Value::intv(0x01020304), {0x05, 0x01, 0x02, 0x03, 0x04}},
        {Value::longv(-2), {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {Value::doublev(1.0), {0x08, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {Value::string("ab"), {0x09, 0x03, 'a', 'b', 0x00}},
        {Value::bytes(std::string("\x01\x02", 2)), {0x0A, 0x02, 0x01, 0x02}},
    };
    for (const auto& c : cases) {
        Props p;
        p.set("k", c.v);
        // Each entry is a length-prefixed name whose length counts its terminating zero (0x02 'k'
        // 0x00), then the type byte and the value. Strings count their terminator too ("ab" has
        // length 3), while byte arrays do not.
        Bytes want = {0x02, 'k', 0x00};
        want.insert(want.end(), c.encoded.begin(), c.encoded.end());
        EXPECT_EQ(wire::encodeProps(p), want) << c.v.toString();
        Props back;
        // Decoding the expected bytes must give back an equal Value, so the decoder is checked
        // against the same table as the encoder.
        ASSERT_TRUE(wire::decodeProps(want.data(), want.size(), back, nullptr)) << c.v.toString();
        ASSERT_NE(back.find("k"), nullptr);
        EXPECT_EQ(*back.find("k"), c.v);
    }
}

TEST(TestServerWire, PropertiesAreFoundWhateverTheirOrder) {
    Bytes entries = {0x05, 'u', 's', 'e', 'r', 0x00, 0x09, 0x02, 'x', 0x00,
                     0x06, 'm', 'a', 'j', 'o', 'r', 0x00, 0x04, 0x00, 0x04};
    Props p;
    ASSERT_TRUE(wire::decodeProps(entries.data(), entries.size(), p, nullptr));
    EXPECT_EQ(p.text("user"), "x");
    EXPECT_EQ(p.integer("major"), 4);
    EXPECT_EQ(p.typeOf("major"), Type::Short);
    EXPECT_FALSE(p.has("minor"));

    // An entry cut short is refused.
    std::string why;
    Props cut;
    // Dropping the last byte leaves the short value of major incomplete. decodeProps then returns
    // false and, when given a string, fills in a reason.
    EXPECT_FALSE(wire::decodeProps(entries.data(), entries.size() - 1, cut, &why));
    EXPECT_FALSE(why.empty());
}

// Offset 8 holds the kind and offsets 9 to 12 the request id. A frame ending there has no section,
// while a section of length zero still sets hasProps with no entries.
TEST(TestServerWire, RequestShapesParse) {
    // No section, an empty properties section, and a map body section.
    Bytes none = {0x00, 0x00, 0x00, 0x0D, 0x99, 0x55, 0xEE, 0xAA, 0x0E, 0x00, 0x00, 0x00, 0x05};
    Bytes empty = {0x00, 0x00, 0x00, 0x12, 0x99, 0x55, 0xEE, 0xAA, 0x0F, 0x00, 0x00, 0x00, 0x06,
                   0x17, 0x00, 0x00, 0x00, 0x00};
    Bytes body = {0x00, 0x00, 0x00, 0x16, 0x99, 0x55, 0xEE, 0xAA, 0x1D, 0x00, 0x00, 0x00, 0x08,
                  0x18, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
    ReceivedFrame a, b, c;
    ASSERT_TRUE(wire::parseFrame(none.data(), none.size(), a, nullptr));
    EXPECT_EQ(a.kind, 14);
    EXPECT_EQ(a.requestId, 5);
    EXPECT_FALSE(a.hasProps);
    ASSERT_TRUE(wire::parseFrame(empty.data(), empty.size(), b, nullptr));
    EXPECT_EQ(b.kind, 15);
    EXPECT_TRUE(b.hasProps);
    EXPECT_TRUE(b.props.empty());
    ASSERT_TRUE(wire::parseFrame(body.data(), body.size(), c, nullptr));
    EXPECT_EQ(c.kind, 29);
    EXPECT_EQ(c.body, (Bytes{1, 2, 3, 4}));
}

TEST(TestServerWire, CorruptFramesAreRefused) {
    Bytes badMagic = {0x00, 0x00, 0x00, 0x08, 0x99, 0x55, 0xEE, 0xAB};
    Bytes lengthPastEnd = {0x00, 0x00, 0x00, 0x12, 0x99, 0x55, 0xEE, 0xAA, 0x0F, 0x00, 0x00, 0x00, 0x06,
                           0x17, 0x00, 0x00, 0x01, 0x00};
    Bytes shortNine = {0x00, 0x00, 0x00, 0x09, 0x99, 0x55, 0xEE, 0xAA, 0x0E};
    // Each bad frame must both fail and set malformed. The cases are a different last magic byte,
    // a section length of 256 running past an 18-byte frame, and a nine-byte frame with a kind but
    // no request id.
    for (const Bytes* b : {&badMagic, &lengthPastEnd, &shortNine}) {
        ReceivedFrame f;
        EXPECT_FALSE(wire::parseFrame(b->data(), b->size(), f, nullptr));
        EXPECT_TRUE(f.malformed);
    }
    // A nine-byte frame is still accepted when it is the flow response, so length alone does not
    // decide refusal.
    ReceivedFrame flow;
    Bytes nine = bytes(wire::flowResponse());
    ASSERT_TRUE(wire::parseFrame(nine.data(), nine.size(), flow, nullptr));
    EXPECT_EQ(flow.kind, ReceivedFrame::kFlowResponse);
}

}  // namespace
}  // namespace vexts
