// Primitive encodings checked against hand-written byte vectors.
#include "message/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using vex::Stream;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies the stream's written bytes, from data() up to size(), into a vector so that a whole
// encoding can be compared with one EXPECT_EQ against an expected byte list.
Bytes bytesOf(const Stream& s) { return Bytes(s.data(), s.data() + s.size()); }

// One round-trip vector: a value and the exact bytes its variable-length encoding must produce.
struct VarLongCase {
    int64_t value;
    Bytes wire;
};

// Values sit on both sides of the width changes seen in these vectors (127 and 128, 0x3FFF and
// 0x4000, 0x1FFFFFFF and 0x20000000), plus INT64_MIN, -1 and -2. A wrong boundary moves a value
// into a neighbouring form, and its byte count then stops matching.
const VarLongCase kVarLongs[] = {
    {0, {0x00}},
    {127, {0x7F}},
    {128, {0x80, 0x80}},
    {0x3FFF, {0xBF, 0xFF}},
    {0x4000, {0xC0, 0x00, 0x40, 0x00}},
    {0x1FFFFFFF, {0xDF, 0xFF, 0xFF, 0xFF}},
    {0x20000000, {0xE4, 0x20, 0x00, 0x00, 0x00}},
    {int64_t{1} << 32, {0xE5, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {INT64_MIN, {0xE8, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {-1, {0xF0}},
    {-2, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
};

// For every vector, three things must agree: the bytes writeVarLong produces, the size
// _vexa_GetVarLongSize predicts, and a parse that returns the same value and consumes the buffer
// exactly, leaving remaining() at 0.
TEST(WireVarLong, EncodesAndDecodesEveryBoundary) {
    for (const auto& c : kVarLongs) {
        Stream s;
        s.writeVarLong(c.value);
        EXPECT_EQ(bytesOf(s), c.wire) << c.value;
        EXPECT_EQ(vex::_vexa_GetVarLongSize(c.value), c.wire.size()) << c.value;
        Stream r = Stream::parser(c.wire.data(), c.wire.size());
        int64_t back = 0;
        ASSERT_EQ(r.readVarLong(&back), VEXA_OK) << c.value;
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(r.remaining(), 0u);
    }
}

// Tests two kinds of failure. Lead bytes must be refused as corrupt even with plenty of bytes
// behind them, and every strict prefix of a valid encoding must report VEXA_EOF rather than yield
// a value.
TEST(WireVarLong, RejectsOverlongAndTruncatedForms) {
    // Long forms of 9..15 value bytes cannot fit 64 bits; 0 bytes is meaningless.
    for (uint8_t lead : {0xE0, 0xE9, 0xEF}) {
        // 17 bytes is more than a lead byte plus 15 value bytes, so a VEXA_CORRUPT_MSG here comes
        // from the lead byte and not from running out of input.
        Bytes wire(17, 0x11);
        wire[0] = lead;
        Stream r = Stream::parser(wire.data(), wire.size());
        int64_t v;
        EXPECT_EQ(r.readVarLong(&v), VEXA_CORRUPT_MSG) << int(lead);
        // A refused read must leave the cursor at 0, so nothing of the bad value counts as
        // consumed.
        EXPECT_EQ(r.position(), 0u);
    }
    for (const auto& c : kVarLongs) {
        // cut runs from 0 to size - 1, so the empty buffer and every prefix at least one byte
        // short are tried; cut == size is the success case already covered by the test above.
        for (size_t cut = 0; cut < c.wire.size(); ++cut) {
            Stream r = Stream::parser(c.wire.data(), cut);
            int64_t v;
            EXPECT_EQ(r.readVarLong(&v), VEXA_EOF) << c.value << " cut " << cut;
        }
    }
}

// writeForcedVarLong writes a value in a chosen number of bytes. The cases show small values
// padded with zero bytes to widths 2, 4, 5 and 9 that still decode to the same value.
TEST(WireVarLong, ForcedWidthFillsReservedSlot) {
    struct Case {
        int64_t value;
        size_t width;
        Bytes wire;
    } cases[] = {
        {5, 1, {0x05}},
        {-1, 1, {0xF0}},
        {5, 2, {0x80, 0x05}},
        {5, 4, {0xC0, 0x00, 0x00, 0x05}},
        {5, 5, {0xE4, 0x00, 0x00, 0x00, 0x05}},
        {0x12345, 9, {0xE8, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45}},
    };
    for (const auto& c : cases) {
        Stream s;
        // Each forced encoding must still parse with the ordinary readVarLong, so a reader needs
        // no knowledge of the width the writer chose.
        ASSERT_EQ(s.writeForcedVarLong(c.value, c.width), VEXA_OK);
        EXPECT_EQ(bytesOf(s), c.wire) << c.value << "/" << c.width;
        Stream r = Stream::parser(c.wire.data(), c.wire.size());
        int64_t v;
        ASSERT_EQ(r.readVarLong(&v), VEXA_OK);
        EXPECT_EQ(v, c.value);
    }
    Stream s;
    // 200 needs more than one byte, since 128 already takes two in kVarLongs. 0x4000 needs more
    // than two bytes, since 0x3FFF is the largest two-byte value there. Both forced writes must
    // therefore fail.
    EXPECT_NE(s.writeForcedVarLong(200, 1), VEXA_OK);
    EXPECT_NE(s.writeForcedVarLong(0x4000, 2), VEXA_OK);
    // Failed forced writes append nothing, so size() is still 0 after both.
    EXPECT_EQ(s.size(), 0u);
}

// writeTypedLong writes a type byte and then 1, 2, 4 or 8 value bytes, picking the fewest that
// hold the value read as unsigned. So 255 takes one byte, 256 takes two, 0xFFFFFFFF still fits
// four, and -1 needs all eight.
TEST(WireTypedLong, UsesNarrowestTypeAndZeroExtends) {
    struct Case {
        int64_t value;
        Bytes wire;
    } cases[] = {
        {0, {0x02, 0x00}},
        {255, {0x02, 0xFF}},
        {256, {0x04, 0x01, 0x00}},
        {65535, {0x04, 0xFF, 0xFF}},
        {65536, {0x05, 0x00, 0x01, 0x00, 0x00}},
        {0xFFFFFFFFLL, {0x05, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x100000000LL, {0x06, 0, 0, 0, 0x01, 0, 0, 0, 0}},
        {-1, {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        Stream s;
        s.writeTypedLong(c.value);
        EXPECT_EQ(bytesOf(s), c.wire) << c.value;
        EXPECT_EQ(vex::_vexaBuf_GetTypedLongSize(c.value), c.wire.size());
        Stream r = Stream::parser(c.wire.data(), c.wire.size());
        int64_t v;
        ASSERT_EQ(r.readTypedLong(&v), VEXA_OK);
        EXPECT_EQ(v, c.value);
    }
    // 0x07 is none of the type bytes the cases above produce, so the reader must answer
    // VEXA_INVALID_TYPE even though four bytes follow it.
    const Bytes wrongType = {0x07, 0, 0, 0, 0};
    Stream r = Stream::parser(wrongType.data(), wrongType.size());
    int64_t v;
    EXPECT_EQ(r.readTypedLong(&v), VEXA_INVALID_TYPE);
}

// Writes one value of each fixed-width kind in a row and compares them against a single big-endian
// buffer. It then reads them back in the same order, so one wrong width would misplace every later
// value.
TEST(WireFixed, BigEndianIntegersAndIeeeFloats) {
    Stream s;
    // -2 must come out as 0xFE as a byte and as 0xFF 0xFE as a short, which checks that the sign
    // survives the narrowing.
    s.writeByte(-2);
    s.writeBoolean(true);
    s.writeChar(0x0102);
    s.writeShort(-2);
    s.writeInt(0x01020304);
    s.writeLong(0x0102030405060708LL);
    // 1.5f and -2.0 are exactly representable, so their IEEE 754 bit patterns compare exactly on
    // the wire and after reading back.
    s.writeFloat(1.5f);
    s.writeDouble(-2.0);
    const Bytes wire = {0xFE, 0x01, 0x01, 0x02, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04,
                        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x3F, 0xC0,
                        0x00, 0x00, 0xC0, 0x00, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytesOf(s), wire);

    Stream r = Stream::parser(wire.data(), wire.size());
    int8_t b;
    bool flag;
    uint16_t c;
    int16_t sh;
    int32_t i;
    int64_t l;
    float f;
    double d;
    ASSERT_EQ(r.readByte(&b), VEXA_OK);
    ASSERT_EQ(r.readBoolean(&flag), VEXA_OK);
    ASSERT_EQ(r.readChar(&c), VEXA_OK);
    ASSERT_EQ(r.readShort(&sh), VEXA_OK);
    ASSERT_EQ(r.readInt(&i), VEXA_OK);
    ASSERT_EQ(r.readLong(&l), VEXA_OK);
    ASSERT_EQ(r.readFloat(&f), VEXA_OK);
    ASSERT_EQ(r.readDouble(&d), VEXA_OK);
    EXPECT_EQ(b, -2);
    EXPECT_TRUE(flag);
    EXPECT_EQ(c, 0x0102);
    EXPECT_EQ(sh, -2);
    EXPECT_EQ(i, 0x01020304);
    EXPECT_EQ(l, 0x0102030405060708LL);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.0);
    // 1+1+2+2+4+8+4+8 = 30 bytes were consumed, all of them, so a further one-byte read reports
    // VEXA_MSG_EOF.
    EXPECT_EQ(r.readByte(&b), VEXA_MSG_EOF);

    // A short read leaves the cursor where it was.
    const Bytes three = {1, 2, 3};
    Stream t = Stream::parser(three.data(), three.size());
    // readInt needs four bytes, and only three are present.
    EXPECT_EQ(t.readInt(&i), VEXA_MSG_EOF);
    EXPECT_EQ(t.position(), 0u);
    // Any non-zero byte is true.
    const Bytes seven = {7};
    Stream u = Stream::parser(seven.data(), seven.size());
    ASSERT_EQ(u.readBoolean(&flag), VEXA_OK);
    EXPECT_TRUE(flag);
}

// The string length prefix counts the terminating NUL: "ab" writes 0x03, 'a', 'b', 0. A null
// pointer writes the single byte 0x00, and "" writes 0x01 followed by a lone 0, so null and empty
// stay distinct.
TEST(WireString, NullEmptyAndTerminated) {
    Stream s;
    s.writeString("ab");
    s.writeString(static_cast<const char*>(nullptr));
    s.writeString("");
    EXPECT_EQ(bytesOf(s), (Bytes{0x03, 'a', 'b', 0x00, 0x00, 0x01, 0x00}));

    Stream r = Stream::parser(s.data(), s.size());
    std::string_view text;
    bool isNull = true;
    ASSERT_EQ(r.readString(&text, &isNull), VEXA_OK);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(text, "ab");
    // The view's data is NUL-terminated: the byte after its two characters must be 0, so
    // text.data() works as a C string.
    EXPECT_EQ(text.data()[2], '\0');
    ASSERT_EQ(r.readString(&text, &isNull), VEXA_OK);
    EXPECT_TRUE(isNull);
    ASSERT_EQ(r.readString(&text, &isNull), VEXA_OK);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(text, "");

    // 0xF0 is -1 in kVarLongs. As a string length it is a second way to say null, besides the
    // length 0 written for nullptr.
    const Bytes minusOne = {0xF0};
    Stream m = Stream::parser(minusOne.data(), minusOne.size());
    ASSERT_EQ(m.readString(&text, &isNull), VEXA_OK);
    EXPECT_TRUE(isNull);
}

// Each bad length must fail with the cursor back at 0. The cases are a body without its NUL, a
// length past the end, the negative length -2, and a length near INT64_MAX that must answer
// VEXA_EOF.
TEST(WireString, HostileLengths) {
    struct Case {
        Bytes wire;
        vexa_status status;
    } cases[] = {
        {{0x03, 'a', 'b', 'c'}, VEXA_CORRUPT_MSG},         // no NUL at the end
        {{0x05, 'a', 'b', 0x00}, VEXA_EOF},                 // runs past the end
        {{0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0}, VEXA_CORRUPT_MSG},  // -2
        {{0xE8, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}, VEXA_EOF},  // huge
    };
    for (const auto& c : cases) {
        Stream r = Stream::parser(c.wire.data(), c.wire.size());
        std::string_view text;
        bool isNull;
        EXPECT_EQ(r.readString(&text, &isNull), c.status);
        EXPECT_EQ(r.position(), 0u);
    }
}

// A short string's single length byte equals the text length plus two (129 for 127 characters),
// followed by the text and a NUL. 127 characters therefore fills the byte's range, and 128 must
// give VEXA_INVALID_SIZE.
TEST(WireShortString, LengthPlusTwoAndLimit) {
    Stream s;
    std::string t127(127, 'x');
    ASSERT_EQ(s.writeShortString(t127), VEXA_OK);
    ASSERT_EQ(s.size(), 129u);
    EXPECT_EQ(s.data()[0], 129);
    EXPECT_EQ(s.data()[128], 0);
    // The refused write must not disturb what was already written; the reader below still gets
    // t127 back from the start of s.
    EXPECT_EQ(s.writeShortString(std::string(128, 'x')), VEXA_INVALID_SIZE);
    Stream r = Stream::parser(s.data(), s.size());
    std::string_view back;
    ASSERT_EQ(r.readShortString(&back), VEXA_OK);
    EXPECT_EQ(back, t127);
    // Each bad form breaks a different rule. Lengths 0 and 1 are below the minimum of 2. 0x04
    // covers four bytes whose last is 'c' rather than a NUL. 0x05 claims more bytes than follow.
    for (Bytes bad : {Bytes{0x00}, Bytes{0x01, 0x00}, Bytes{0x04, 'a', 'b', 'c'}, Bytes{0x05, 'a', 0}}) {
        Stream b = Stream::parser(bad.data(), bad.size());
        EXPECT_NE(b.readShortString(&back), VEXA_OK);
    }
}

// writeBytes puts the length before the block. A null block is written as the -1 form, 0xF0, and
// reads back as p == nullptr with n == -1.
TEST(WireBytes, BlockNullAndTruncation) {
    Stream s;
    const uint8_t data[] = {9, 8, 7};
    s.writeBytes(data, 3);
    s.writeBytes(nullptr, 0);
    EXPECT_EQ(bytesOf(s), (Bytes{0x03, 9, 8, 7, 0xF0}));
    Stream r = Stream::parser(s.data(), s.size());
    const uint8_t* p;
    int64_t n;
    ASSERT_EQ(r.readBytes(&p, &n), VEXA_OK);
    EXPECT_EQ(n, 3);
    // n is how many bytes p covers, so p[2] is the last payload byte.
    EXPECT_EQ(p[2], 7);
    ASSERT_EQ(r.readBytes(&p, &n), VEXA_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, -1);
    const Bytes past = {0x04, 1, 2};
    Stream t = Stream::parser(past.data(), past.size());
    // 0x04 claims four bytes but only two follow; the read fails and leaves the cursor at 0.
    EXPECT_EQ(t.readBytes(&p, &n), VEXA_EOF);
    EXPECT_EQ(t.position(), 0u);
}

// writeUTF writes a two-byte big-endian length and no terminator. 65536 does not fit in that
// length, so it is refused with VEXA_INVALID_SIZE.
TEST(WireUTF, TwoByteLengthNoNul) {
    Stream s;
    ASSERT_EQ(s.writeUTF("ab", 2), VEXA_OK);
    EXPECT_EQ(bytesOf(s), (Bytes{0x00, 0x02, 'a', 'b'}));
    std::string big(65536, 'a');
    EXPECT_EQ(s.writeUTF(big.data(), big.size()), VEXA_INVALID_SIZE);
    Stream r = Stream::parser(s.data(), s.size());
    const uint8_t* p;
    uint16_t n;
    ASSERT_EQ(r.readUTF(&p, &n), VEXA_OK);
    EXPECT_EQ(n, 2);
    // The bytes carry no NUL, so the text is rebuilt from p with its explicit length n.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "ab");
}

// For "a.bc" the 11 bytes are: the kind, a two-byte total of 10 that covers itself and everything
// after it, an element count of 2, and then each dot-separated element. Each element has a length
// byte that counts itself and its NUL: 3 for "a", 4 for "bc".
TEST(WireDestination, SubjectLayout) {
    Stream s;
    ASSERT_EQ(s.writeDestination(vex::kDestTopic, "a.bc"), VEXA_OK);
    EXPECT_EQ(bytesOf(s), (Bytes{0x02, 0x00, 0x0A, 0x02, 0x03, 'a', 0x00, 0x04, 'b', 'c', 0x00}));
    EXPECT_EQ(vex::_vexaStream_getDestinationWireSize("a.bc"), 11u);

    Stream q;
    ASSERT_EQ(q.writeDestination(vex::kDestQueue, "q"), VEXA_OK);
    // Kind none with an empty name writes only the byte 0x00. A queue with an empty name writes
    // its kind followed by two zero bytes.
    ASSERT_EQ(q.writeDestination(vex::kDestNone, ""), VEXA_OK);
    ASSERT_EQ(q.writeDestination(vex::kDestQueue, ""), VEXA_OK);
    EXPECT_EQ(bytesOf(q), (Bytes{0x01, 0x00, 0x06, 0x01, 0x03, 'q', 0x00, 0x00, 0x01, 0x00, 0x00}));

    Stream r = Stream::parser(s.data(), s.size());
    int kind;
    std::string name;
    ASSERT_EQ(r.readDestination(&kind, &name), VEXA_OK);
    EXPECT_EQ(kind, vex::kDestTopic);
    EXPECT_EQ(name, "a.bc");

    Stream w;
    // A 128-character element is refused, and so are two 125-character elements joined by a dot,
    // both with VEXA_INVALID_DESTINATION. Kind 3 lies outside the kinds written above and gives
    // VEXA_EXCEPTION.
    EXPECT_EQ(w.writeDestination(1, std::string(128, 'x')), VEXA_INVALID_DESTINATION);
    EXPECT_EQ(w.writeDestination(1, std::string(125, 'x') + "." + std::string(125, 'y')),
              VEXA_INVALID_DESTINATION);
    EXPECT_EQ(w.writeDestination(3, "x"), VEXA_EXCEPTION);
}

// Each case breaks one consistency rule of the layout traced in the test above, named beside it;
// readDestination must answer something other than VEXA_OK for every one.
TEST(WireDestination, HostileSubjects) {
    const Bytes cases[] = {
        {0x03},                                                  // kind above 2
        {0x01, 0x00, 0x06, 0x01, 0x09, 'q', 0x00},               // element longer than the subject
        {0x01, 0x00, 0x06, 0x01, 0x01, 'q', 0x00},               // element length byte 1
        {0x01, 0x00, 0x06, 0x05, 0x03, 'q', 0x00},               // more elements than bytes
        {0x01, 0x00, 0x02},                                      // total below its own header
        {0x01, 0x00, 0x30, 0x01, 0x03, 'q', 0x00},               // total past the end
        {0x01, 0x00, 0x07, 0x01, 0x03, 'q', 0x00, 0x00},         // trailing bytes inside the subject
        {0x01, 0x00, 0x06, 0x01, 0x03, 'q', 0x01},               // missing NUL
    };
    for (const auto& wire : cases) {
        Stream r = Stream::parser(wire.data(), wire.size());
        int kind;
        std::string name;
        EXPECT_NE(r.readDestination(&kind, &name), VEXA_OK) << wire.size();
    }
}

// After reserve(8) and one payload byte, writeDxHeader puts eight header bytes in front of the
// payload. They hold a big-endian total that counts the header itself (9 = 8 + 1 payload byte) and
// four fixed bytes, and total reports the same 9.
TEST(WireDxHeader, LengthAndMagic) {
    Stream s;
    s.reserve(8);
    s.writeByte(0x1F);
    uint32_t total = 0;
    ASSERT_EQ(s.writeDxHeader(&total), VEXA_OK);
    EXPECT_EQ(total, 9u);
    EXPECT_EQ(bytesOf(s), (Bytes{0x00, 0x00, 0x00, 0x09, 0x99, 0x55, 0xEE, 0xAA, 0x1F}));

    // A total of 8 with no payload is accepted, so the total may equal the header size.
    const Bytes ping = {0x00, 0x00, 0x00, 0x08, 0x99, 0x55, 0xEE, 0xAA};
    Stream r = Stream::parser(ping.data(), ping.size());
    ASSERT_EQ(r.readDxHeader(&total), VEXA_OK);
    EXPECT_EQ(total, 8u);
    // Only the last of the four fixed bytes differs, and that alone makes readDxHeader answer
    // VEXA_EXCEPTION.
    const Bytes bad = {0x00, 0x00, 0x00, 0x08, 0x99, 0x55, 0xEE, 0xAB};
    Stream b = Stream::parser(bad.data(), bad.size());
    EXPECT_EQ(b.readDxHeader(&total), VEXA_EXCEPTION);
}

// With the type code 13 used here, writeArray writes the byte count (8 for two 4-byte ints) and
// then each element big-endian; readArray gives back the element count, not the byte count.
TEST(WireArray, ByteCountAndBigEndianElements) {
    const int32_t ints[] = {1, -1};
    Stream s;
    ASSERT_EQ(s.writeArray(13, ints, 2), VEXA_OK);
    EXPECT_EQ(bytesOf(s), (Bytes{0x08, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
    Stream r = Stream::parser(s.data(), s.size());
    std::unique_ptr<uint8_t[]> block;
    uint32_t count;
    ASSERT_EQ(r.readArray(13, &block, &count), VEXA_OK);
    ASSERT_EQ(count, 2u);
    int32_t back[2];
    std::memcpy(back, block.get(), 8);
    EXPECT_EQ(back[1], -1);
    // A byte count that is not a whole number of elements is corrupt.
    const Bytes odd = {0x03, 0, 0, 0};
    Stream o = Stream::parser(odd.data(), odd.size());
    EXPECT_EQ(o.readArray(13, &block, &count), VEXA_CORRUPT_MSG);
    // A count larger than the frame allocates nothing.
    const Bytes huge = {0xE8, 0x40, 0, 0, 0, 0, 0, 0, 0};
    Stream h = Stream::parser(huge.data(), huge.size());
    EXPECT_EQ(h.readArray(14, &block, &count), VEXA_EOF);
}

// 1000 repeated bytes come out compressed. Ten distinct digits do not, and that case leaves the
// stream as it was.
TEST(WireCompressed, RepetitiveCompressesShortDoesNot) {
    std::string thousand(1000, 'z');
    Stream s;
    bool compressed = false;
    ASSERT_EQ(s.writeCompressed(thousand.data(), 1000, &compressed), VEXA_OK);
    ASSERT_TRUE(compressed);
    // U = 1000 in two bytes, then Z forced into two bytes.
    EXPECT_EQ(s.data()[0], 0x83);
    EXPECT_EQ(s.data()[1], 0xE8);
    // The top two bits 10 mark the two-byte form, as 0x80 0x80 does for 128 in kVarLongs. Z is
    // rebuilt from the low six bits of this byte and all of the next.
    EXPECT_EQ(s.data()[2] & 0xC0, 0x80);
    size_t z = ((s.data()[2] & 0x3F) << 8) | s.data()[3];
    // The whole stream is four header bytes plus Z bytes of compressed data.
    EXPECT_EQ(s.size(), 4 + z);
    EXPECT_EQ(s.data()[4], 0x78);  // zlib stream header

    Stream r = Stream::parser(s.data(), s.size());
    std::unique_ptr<uint8_t[]> body;
    size_t size = 0;
    // With false, the result block is a four-byte length followed by the inflated data: 1004 = 4 +
    // 1000, and the leading u32 is 1000.
    ASSERT_EQ(r.readCompressed(&body, &size, false, 1 << 20), VEXA_OK);
    ASSERT_EQ(size, 1004u);
    EXPECT_EQ(vex::_vexa_get_u32(body.get()), 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get() + 4), 1000), thousand);

    Stream r2 = Stream::parser(s.data(), s.size());
    // With true, the block keeps the two-byte U prefix in front of the data: 1006 = 4 + 2 + 1000,
    // the leading u32 is 1002, and bytes 4 and 5 are 0x83 0xE8.
    ASSERT_EQ(r2.readCompressed(&body, &size, true, 1 << 20), VEXA_OK);
    ASSERT_EQ(size, 1006u);
    EXPECT_EQ(vex::_vexa_get_u32(body.get()), 1002u);
    EXPECT_EQ(body[4], 0x83);
    EXPECT_EQ(body[5], 0xE8);

    Stream t;
    t.writeByte(1);
    // The call still returns VEXA_OK, but compressed is false. The stream keeps only its earlier
    // byte, with the cursor just after it.
    ASSERT_EQ(t.writeCompressed("0123456789", 10, &compressed), VEXA_OK);
    EXPECT_FALSE(compressed);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.position(), 1u);
}

TEST(WireCompressed, CorruptBlocksGiveStatus) {
    std::string thousand(1000, 'z');
    Stream s;
    bool compressed;
    ASSERT_EQ(s.writeCompressed(thousand.data(), 1000, &compressed), VEXA_OK);
    Bytes good = bytesOf(s);
    std::unique_ptr<uint8_t[]> body;
    size_t size;

    Bytes flipped = good;
    // Byte 6 lies inside the zlib data, which starts at byte 4, so inflating fails and the read
    // reports VEXA_CORRUPT_MSG.
    flipped[6] ^= 0xFF;
    Stream a = Stream::parser(flipped.data(), flipped.size());
    EXPECT_EQ(a.readCompressed(&body, &size, false, 1 << 20), VEXA_CORRUPT_MSG);

    Bytes wrongU = good;
    // Under the two-byte rule 0x83 0xE9 is 1001, which disagrees with the 1000 bytes that actually
    // inflate.
    wrongU[1] = 0xE9;  // claims 1001 bytes
    Stream b = Stream::parser(wrongU.data(), wrongU.size());
    EXPECT_EQ(b.readCompressed(&body, &size, false, 1 << 20), VEXA_CORRUPT_MSG);

    // One byte short of Z compressed bytes, the read reports VEXA_EOF.
    Stream c = Stream::parser(good.data(), good.size() - 1);
    EXPECT_EQ(c.readCompressed(&body, &size, false, 1 << 20), VEXA_EOF);

    // An uncompressed length near 2^63 from a few bytes is refused before allocating.
    const Bytes giant = {0xE8, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x78, 0x9C};
    Stream d = Stream::parser(giant.data(), giant.size());
    // Passing SIZE_MAX as the last argument shows the refusal does not depend on that argument.
    EXPECT_EQ(d.readCompressed(&body, &size, false, SIZE_MAX), VEXA_CORRUPT_MSG);
}

// A parser starts over the caller's buffer. Writing at position 3 makes the stream four bytes long
// and turns isParser false, while foreign still holds {1, 2, 3}.
TEST(WireStream, ParserCopiesBeforeFirstWrite) {
    const Bytes foreign = {1, 2, 3};
    Stream s = Stream::parser(foreign.data(), foreign.size());
    EXPECT_TRUE(s.isParser());
    s.setPosition(3);
    s.writeByte(4);
    EXPECT_FALSE(s.isParser());
    EXPECT_EQ(bytesOf(s), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(foreign, (Bytes{1, 2, 3}));
    size_t n = 0;
    // detach hands over the bytes with their count in n and leaves the stream empty.
    auto owned = s.detach(&n);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(owned[3], 4);
    EXPECT_EQ(s.size(), 0u);
}

TEST(WireStream, GrowthKeepsWrittenBytes) {
    // Starting from Stream(1), 204000 bytes are appended in many steps. Reading all 1000 ints back
    // in order checks that the earliest bytes survived every later append.
    Stream s(1);
    for (int i = 0; i < 1000; ++i) s.writeInt(i);
    std::string big(200000, 'q');
    s.write(big.data(), big.size());
    ASSERT_EQ(s.size(), 4000u + 200000u);
    Stream r = Stream::parser(s.data(), s.size());
    for (int i = 0; i < 1000; ++i) {
        int32_t v;
        ASSERT_EQ(r.readInt(&v), VEXA_OK);
        ASSERT_EQ(v, i);
    }
}

}  // namespace
