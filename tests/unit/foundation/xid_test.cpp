/*
 * Tests XA transaction identifiers: Init checks the gtrid and bqual lengths against a 128-byte
 * data area, and Encode writes formatID and both lengths as big-endian 32-bit values, then the
 * data and a trailer. Decode reverses this, rejects short input and bad lengths, and leaves the
 * trailer alone when none is present. DataToText and TextToData convert the data to a
 * percent-escaped printable form and back. The Set/Get/Count property calls store encoded ids in
 * byte properties named xid0, xid1 and so on, through caller-supplied callbacks.
 */
#include "vexa/internal/xid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vex;

TEST(Xid, EncodesBigEndianWithTheTrailer) {
    vexaXid x{};
    ASSERT_EQ(_vexaXid_Init(&x, 0x01020304, 2, 1, "abc"), VEXA_OK);
    // 12 header bytes plus 3 data bytes; Encode adds 4 trailer bytes for 19 in all.
    EXPECT_EQ(_vexaXid_Size(&x), 15);
    std::vector<unsigned char> bytes;
    ASSERT_EQ(_vexaXid_Encode(&x, 'P', &bytes), VEXA_OK);
    const std::vector<unsigned char> want = {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 2, 0, 0, 0, 1,
                                             'a',  'b',  'c',  0,    0, 0, 'P'};
    EXPECT_EQ(bytes, want);
    vexaXid back{};
    int32_t trailer = 0;
    ASSERT_EQ(_vexaXid_Decode(bytes.data(), static_cast<int32_t>(bytes.size()), &back, &trailer), VEXA_OK);
    EXPECT_EQ(back.formatID, 0x01020304);
    EXPECT_EQ(back.gtrid_length, 2);
    EXPECT_EQ(back.bqual_length, 1);
    EXPECT_EQ(std::memcmp(back.data, "abc", 3), 0);
    EXPECT_EQ(trailer, 'P');
    // Without a trailer the caller's value stays.
    trailer = 77;
    ASSERT_EQ(_vexaXid_Decode(bytes.data(), 15, &back, &trailer), VEXA_OK);
    EXPECT_EQ(trailer, 77);
    // 14 bytes cut into the data, and 11 into the header.
    EXPECT_EQ(_vexaXid_Decode(bytes.data(), 14, &back, &trailer), VEXA_EOF);
    EXPECT_EQ(_vexaXid_Decode(bytes.data(), 11, &back, &trailer), VEXA_EOF);
}

TEST(Xid, TheDataAreaHolds128BytesAndNoMore) {
    std::vector<unsigned char> data(200, 'z');
    vexaXid x{};
    // 64 + 64 fills the area exactly; one byte more, or any negative length, is refused.
    EXPECT_EQ(_vexaXid_Init(&x, 1, 64, 64, data.data()), VEXA_OK);
    EXPECT_EQ(_vexaXid_Init(&x, 1, 64, 65, data.data()), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaXid_Init(&x, 1, -1, 10, data.data()), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaXid_Init(&x, 1, 129, 0, data.data()), VEXA_INVALID_ARG);

    // Lengths from the wire are checked before anything is copied.
    struct Row {
        int32_t gtrid, bqual;
        vexa_status st;
    } rows[] = {
        {64, 64, VEXA_OK},         {100, 29, VEXA_CORRUPT_MSG}, {-1, 5, VEXA_CORRUPT_MSG},
        {5, -1, VEXA_CORRUPT_MSG}, {0x7FFFFFFF, 2, VEXA_CORRUPT_MSG}, {0, 0, VEXA_OK},
    };
    for (const auto& r : rows) {
        // formatID 9 followed by the two lengths, big-endian. The 300 filler bytes ensure that
        // only the lengths decide the result. 100 + 29 = 129 exceeds 128, and 0x7FFFFFFF is
        // refused even though 2 more would overflow an int32 sum.
        std::vector<unsigned char> wire = {0, 0, 0, 9};
        for (int32_t v : {r.gtrid, r.bqual})
            for (int s = 24; s >= 0; s -= 8) wire.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> s));
        wire.insert(wire.end(), 300, 'q');
        vexaXid out{};
        EXPECT_EQ(_vexaXid_Decode(wire.data(), static_cast<int32_t>(wire.size()), &out, nullptr), r.st)
            << r.gtrid << "," << r.bqual;
    }
    // A printed text that decodes to more than the capacity is refused.
    std::string text(129, 'a');
    unsigned char bytes[140];
    // When the capacity is too small nothing is decoded and the result is 0; with room, the
    // decoded length is returned.
    EXPECT_EQ(_vexaXid_TextToData(text.c_str(), bytes, 128), 0);
    EXPECT_EQ(_vexaXid_TextToData(text.c_str(), bytes, 140), 129);
    EXPECT_EQ(_vexaXid_Init(&x, 1, 129, 0, bytes), VEXA_INVALID_ARG);
}

TEST(Xid, PrintableFormRoundTrips) {
    vexaXid x{};
    ASSERT_EQ(_vexaXid_Init(&x, 1, 2, 2, "ab%1"), VEXA_OK);
    char text[64];
    // '%' itself is escaped as %25, so the 4 data bytes become 6 characters.
    EXPECT_EQ(_vexaXid_DataToText(&x, text, sizeof text), 6);
    EXPECT_STREQ(text, "ab%251");
    unsigned char back[16];
    EXPECT_EQ(_vexaXid_TextToData("ab%251", back, sizeof back), 4);
    EXPECT_EQ(std::memcmp(back, "ab%1", 4), 0);

    // Every byte value survives the round trip; the 18 marks stay as they are.
    unsigned char all[128];
    // Odd values 1 to 255 mix bytes that are escaped with bytes that are not. Three characters per
    // byte plus a terminator is the most the text can need.
    for (int i = 0; i < 128; ++i) all[i] = static_cast<unsigned char>(i * 2 + 1);
    ASSERT_EQ(_vexaXid_Init(&x, 1, 100, 28, all), VEXA_OK);
    char wide[3 * 128 + 1];
    int32_t n = _vexaXid_DataToText(&x, wide, sizeof wide);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(wide)));
    unsigned char again[128];
    EXPECT_EQ(_vexaXid_TextToData(wide, again, 128), 128);
    EXPECT_EQ(std::memcmp(again, all, 128), 0);

    const char marks[] = "#$&()*+,-./:<>@[]_";
    ASSERT_EQ(_vexaXid_Init(&x, 1, 18, 0, marks), VEXA_OK);
    EXPECT_EQ(_vexaXid_DataToText(&x, text, sizeof text), 18);
    EXPECT_STREQ(text, marks);
    // A space, byte 0xFF and '%' are escaped with upper-case hex digits.
    ASSERT_EQ(_vexaXid_Init(&x, 1, 3, 0, " \xff%"), VEXA_OK);
    EXPECT_EQ(_vexaXid_DataToText(&x, text, sizeof text), 9);
    EXPECT_STREQ(text, "%20%FF%25");
}

TEST(Xid, ShortOutputAndBadText) {
    vexaXid x{};
    ASSERT_EQ(_vexaXid_Init(&x, 1, 4, 0, "abcd"), VEXA_OK);
    char text[13];
    // When the buffer is too short, a truncated message fills it instead of the data text.
    EXPECT_EQ(_vexaXid_DataToText(&x, text, 12), 11);  // needs 13
    EXPECT_STREQ(text, "insufficien");
    EXPECT_EQ(_vexaXid_DataToText(&x, text, 13), 4);
    unsigned char b[8];
    // A null or empty text, an incomplete escape and a non-hex escape all decode to 0 bytes. Hex
    // digits are accepted in either case.
    EXPECT_EQ(_vexaXid_TextToData(nullptr, b, 8), 0);
    EXPECT_EQ(_vexaXid_TextToData("", b, 8), 0);
    EXPECT_EQ(_vexaXid_TextToData("%4", b, 8), 0);
    EXPECT_EQ(_vexaXid_TextToData("%zz", b, 8), 0);
    EXPECT_EQ(_vexaXid_TextToData("%4a%4A", b, 8), 2);
    EXPECT_EQ(b[0], 0x4A);
}

// A stand-in for a message's bytes properties.
using Props = std::map<std::string, std::vector<unsigned char>>;
// Copies the bytes under the name, replacing any earlier value.
vexa_status setBytes(void* m, const char* name, const unsigned char* bytes, int32_t length) {
    (*static_cast<Props*>(m))[name].assign(bytes, bytes + length);
    return VEXA_OK;
}
// The pointer refers into the stored vector and stays valid while that entry is unchanged.
// NOT_FOUND is what ends a count.
vexa_status getBytes(void* m, const char* name, const unsigned char** bytes, int32_t* length) {
    auto& props = *static_cast<Props*>(m);
    auto it = props.find(name);
    if (it == props.end()) return VEXA_NOT_FOUND;
    *bytes = it->second.data();
    *length = static_cast<int32_t>(it->second.size());
    return VEXA_OK;
}

// Indexes 0 and 1 give xid0 and xid1. The xid3 written after the gap at 2 is not counted, and
// index 2 reads as NOT_FOUND. The trailer given to SetProperty comes back from GetProperty.
TEST(Xid, PropertiesAreNumberedFromZero) {
    Props props;
    vexaXid x{};
    ASSERT_EQ(_vexaXid_Init(&x, 7, 1, 1, "gb"), VEXA_OK);
    ASSERT_EQ(_vexaXid_SetProperty(setBytes, &props, &x, 0, 0), VEXA_OK);
    ASSERT_EQ(_vexaXid_SetProperty(setBytes, &props, &x, 'C', 1), VEXA_OK);
    ASSERT_EQ(_vexaXid_SetProperty(setBytes, &props, &x, 0, 3), VEXA_OK);  // after a gap: not counted
    EXPECT_EQ(props.count("xid0") + props.count("xid1"), 2u);
    int32_t count = 0;
    ASSERT_EQ(_vexaXid_CountProperties(getBytes, &props, &count), VEXA_OK);
    EXPECT_EQ(count, 2);
    vexaXid back{};
    int32_t trailer = 0;
    ASSERT_EQ(_vexaXid_GetProperty(getBytes, &props, &back, &trailer, 1), VEXA_OK);
    EXPECT_EQ(trailer, 'C');
    EXPECT_EQ(back.formatID, 7);
    EXPECT_EQ(_vexaXid_GetProperty(getBytes, &props, &back, &trailer, 2), VEXA_NOT_FOUND);
    // 3 letters, 10 digits for the largest int32 and a terminator make 14.
    char name[14];
    _vexaXid_PropertyName(2147483647, name);
    EXPECT_STREQ(name, "xid2147483647");
}

}  // namespace
