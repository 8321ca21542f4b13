/*
 * Tests the password mangling routines and the MD5-crypt helpers. Mangling writes a block with two
 * random key bytes and a two-byte length field. The password follows, XOR'd with a rotating key
 * stream and rounded up to a multiple of 16 bytes. Unmangling reverses this and refuses blocks
 * whose length field does not fit. The text forms wrap a block as "$man$" plus six bits per
 * character, and text without that prefix reads back unchanged. The "$1$" tests compare with
 * standard MD5-crypt output and check fresh salts and password checks.
 */
#include "vexa/internal/mangle.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using namespace vex;

namespace {

// The block must be smaller than its capacity, and it exceeds the password by at most 19 bytes, so
// 64 spare bytes suffice for any length. The vector is then cut to the reported size.
std::vector<unsigned char> mangle(const std::string& password) {
    std::vector<unsigned char> block(password.size() + 64);
    size_t size = 0;
    EXPECT_EQ(_vexa_ManglePassword(password.c_str(), block.data(), block.size(), &size), VEXA_OK);
    block.resize(size);
    return block;
}

// 70000 bytes hold the longest accepted password, 65535 characters, with its NUL. On an expected
// failure the text is not read and an empty string comes back.
std::string unmangle(const std::vector<unsigned char>& block, vexa_status expected = VEXA_OK) {
    std::vector<char> text(70000, 'Z');
    EXPECT_EQ(_vexa_UnmanglePassword(block.data(), block.size(), text.data(), text.size()), expected);
    return expected == VEXA_OK ? std::string(text.data()) : std::string();
}

// Deterministic printable password: characters cycle through the 95 codes from space to tilde in
// steps of 7.
std::string passwordOf(size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s.push_back(static_cast<char>(' ' + (i * 7) % 95));
    return s;
}

// Sets the block's length field to `field` keeping its key bytes.
void setLengthField(std::vector<unsigned char>& block, unsigned field) {
    // Inverse of the hand decoding in BlockLayoutFollowsTheKeyStream: the low byte goes under key
    // byte 1, the high byte under key byte 0.
    block[2] = static_cast<unsigned char>((field & 0xFF) ^ block[1]);
    block[3] = static_cast<unsigned char>(block[0] ^ (field >> 8));
}

TEST(Mangle, RoundTripsAndBlockSizes) {
    // Block size is 4 plus the password rounded up to 16. For example, 17 characters need two
    // 16-byte units, 4 + 32 = 36, and 255 need sixteen, 260. An empty password gets only the
    // 4-byte header.
    const std::pair<size_t, size_t> cases[] = {{1, 20}, {15, 20}, {16, 20}, {17, 36}, {32, 36}, {33, 52}, {255, 260}, {0, 4}};
    for (const auto& [length, blockSize] : cases) {
        std::string password = passwordOf(length);
        auto block = mangle(password);
        EXPECT_EQ(block.size(), blockSize) << length;
        EXPECT_EQ(unmangle(block), password) << length;
        // Checked only from four bytes up, since with random keys a shorter stretch could match
        // the clear text by chance.
        if (length >= 4) {
            EXPECT_NE(std::string(block.begin() + 4, block.begin() + 4 + static_cast<long>(length)), password);
        }
    }
}

TEST(Mangle, BlockLayoutFollowsTheKeyStream) {
    // Decode a block by hand: length field, registers rotated after each use.
    auto block = mangle("ABCDEFGHIJ");
    unsigned char k0 = block[0], k1 = block[1];
    // Byte 2 holds the field's low byte under k1 and byte 3 its high byte under k0; the field is
    // the length plus kManglePasswordOffset.
    unsigned field = (static_cast<unsigned>(k0 ^ block[3]) << 8) | static_cast<unsigned>(k1 ^ block[2]);
    EXPECT_EQ(field, 10u + kManglePasswordOffset);
    unsigned char a = k0, b = k1;
    std::string clear;
    // Password bytes start at offset 4. Even offsets use register a and odd ones b, and each
    // register rotates right by one bit after every use.
    for (size_t j = 4; j < 14; ++j) {
        unsigned char& r = j % 2 == 0 ? a : b;
        clear.push_back(static_cast<char>(block[j] ^ r));
        r = static_cast<unsigned char>((r >> 1) | (r << 7));
    }
    EXPECT_EQ(clear, "ABCDEFGHIJ");
}

TEST(Mangle, TwoManglingsDifferAndBothUnmangle) {
    auto one = mangle("sixteen-bytes-pw");
    auto two = mangle("sixteen-bytes-pw");
    // The key bytes are random, so two manglings of one password differ, yet both decode.
    EXPECT_NE(one, two);
    EXPECT_EQ(unmangle(one), "sixteen-bytes-pw");
    EXPECT_EQ(unmangle(two), "sixteen-bytes-pw");
}

TEST(Mangle, ArgumentAndSizeErrors) {
    unsigned char block[64];
    std::memset(block, 0x5A, sizeof block);
    size_t size = 0;
    EXPECT_EQ(_vexa_ManglePassword(nullptr, block, sizeof block, &size), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexa_ManglePassword("pw", nullptr, sizeof block, &size), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexa_ManglePassword("pw", block, sizeof block, nullptr), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexa_ManglePassword("pw", block, 1, &size), VEXA_INVALID_ARG);
    // The block size must be below the capacity.
    EXPECT_EQ(_vexa_ManglePassword("pw", block, 20, &size), VEXA_INSUFFICIENT_BUFFER);
    EXPECT_EQ(block[0], 0x5A);
    // "pw" needs a 20-byte block, so 21 is the smallest capacity that works; the refused call
    // above wrote nothing.
    EXPECT_EQ(_vexa_ManglePassword("pw", block, 21, &size), VEXA_OK);
    EXPECT_EQ(size, 20u);

    std::string huge(65536, 'x');
    std::vector<unsigned char> big(70000);
    // 65536 characters are refused as an argument; one fewer is accepted and round-trips.
    EXPECT_EQ(_vexa_ManglePassword(huge.c_str(), big.data(), big.size(), &size), VEXA_INVALID_ARG);
    huge.pop_back();
    ASSERT_EQ(_vexa_ManglePassword(huge.c_str(), big.data(), big.size(), &size), VEXA_OK);
    big.resize(size);
    EXPECT_EQ(unmangle(big), huge);

    char text[8];
    EXPECT_EQ(_vexa_UnmanglePassword(block, 3, text, sizeof text), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexa_UnmanglePassword(nullptr, 20, text, sizeof text), VEXA_INVALID_ARG);
    auto pw = mangle("1234567");
    std::memset(text, 'Q', sizeof text);
    // Seven characters need eight bytes with the NUL; at 7 the call fails and nothing is written.
    EXPECT_EQ(_vexa_UnmanglePassword(pw.data(), pw.size(), text, 7), VEXA_INSUFFICIENT_BUFFER);
    EXPECT_EQ(text[0], 'Q');
    EXPECT_EQ(_vexa_UnmanglePassword(pw.data(), pw.size(), text, 8), VEXA_OK);
    EXPECT_STREQ(text, "1234567");
}

TEST(Mangle, CorruptLengthBytes) {
    auto block = mangle("password");  // 20 bytes: room for 16
    // A field of 17 claims more than the block's 16 bytes of room and is corrupt. A field of 16 is
    // accepted, and the padding comes back as part of the password.
    setLengthField(block, kManglePasswordOffset + 17u);
    unmangle(block, VEXA_CORRUPT_MSG);
    setLengthField(block, kManglePasswordOffset + 16u);
    EXPECT_EQ(unmangle(block).substr(0, 8), "password");  // the filler is read as password: the block holds 16
    // Fields below the offset wrap to huge lengths instead of negative ones.
    for (unsigned field : {0u, 1u, static_cast<unsigned>(kManglePasswordOffset - 1)}) {
        setLengthField(block, field);
        unmangle(block, VEXA_CORRUPT_MSG);
    }
    // A 3-byte block cannot hold a length.
    std::vector<unsigned char> tiny = {1, 2, 3};
    unmangle(tiny, VEXA_INVALID_ARG);
}

TEST(MangleText, SixteenBytesGiveTwentySevenCharacters) {
    char text[64];
    ASSERT_EQ(_vexa_WriteMangledPassword("0123456789abcdef", text, sizeof text), VEXA_OK);
    // A 16-byte password makes a 20-byte block, 160 bits; at 6 bits per character that rounds up
    // to 27, plus the 5-character prefix.
    ASSERT_EQ(std::strlen(text), 5u + 27u);
    EXPECT_EQ(std::string(text, 5), "$man$");
    for (const char* p = text + 5; *p != '\0'; ++p)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-') << *p;

    char back[64];
    ASSERT_EQ(_vexa_ReadMangledPassword(text, back, sizeof back), VEXA_OK);
    EXPECT_STREQ(back, "0123456789abcdef");

    unsigned char block[32];
    size_t size = 0;
    ASSERT_EQ(_vexa_MangledFromString(text, block, sizeof block, &size), VEXA_OK);
    EXPECT_EQ(size, 20u);
    char again[64];
    size_t length = 0;
    ASSERT_EQ(_vexa_MangledToString(block, size, again, sizeof again, &length), VEXA_OK);
    EXPECT_STREQ(again, text);
    // The length excludes the NUL, so 33 bytes are needed, as the next two calls show.
    EXPECT_EQ(length, 32u);
    // Exactly the text and its NUL fit; one byte less does not.
    EXPECT_EQ(_vexa_MangledToString(block, size, again, 33, &length), VEXA_OK);
    EXPECT_EQ(_vexa_MangledToString(block, size, again, 32, &length), VEXA_INSUFFICIENT_BUFFER);
    // A 1-byte block takes 2 characters (8 bits at 6 per character) plus the prefix and NUL, 8
    // bytes, more than 6.
    EXPECT_EQ(_vexa_MangledToString(block, 1, again, 6, &length), VEXA_INSUFFICIENT_BUFFER);
}

TEST(MangleText, RoundTripsThroughText) {
    for (size_t length : {1u, 15u, 16u, 17u, 255u}) {
        std::string password = passwordOf(length);
        std::vector<char> text(512), back(512);
        ASSERT_EQ(_vexa_WriteMangledPassword(password.c_str(), text.data(), text.size()), VEXA_OK) << length;
        ASSERT_EQ(_vexa_ReadMangledPassword(text.data(), back.data(), back.size()), VEXA_OK) << length;
        EXPECT_EQ(std::string(back.data()), password);
    }
}

TEST(MangleText, ReadingPlainGarbageAndLimits) {
    char out[16];
    // Text without the full "$man$" prefix counts as plain and is copied unchanged.
    ASSERT_EQ(_vexa_ReadMangledPassword("abc", out, sizeof out), VEXA_OK);
    EXPECT_STREQ(out, "abc");
    ASSERT_EQ(_vexa_ReadMangledPassword("$man", out, sizeof out), VEXA_OK);  // not the prefix: plain
    EXPECT_STREQ(out, "$man");

    struct Case {
        const char* text;
        vexa_status status;
    };
    // The 'Q' fill below checks that each failure leaves the output untouched.
    const Case failures[] = {
        {"", VEXA_INVALID_ARG},
        {"0123456789abcdef", VEXA_INVALID_ARG},  // not below the capacity
        {"$man$", VEXA_INVALID_FIELD},
        {"$man$!!!!", VEXA_INVALID_FIELD},
        {"$man$AAAAA", VEXA_INVALID_FIELD},
        {"$man$AAAA", VEXA_CORRUPT_MSG},  // three bytes: no room for a length
        {"$man$AAAAAA", VEXA_CORRUPT_MSG},
    };
    for (const auto& c : failures) {
        std::memset(out, 'Q', sizeof out);
        EXPECT_EQ(_vexa_ReadMangledPassword(c.text, out, sizeof out), c.status) << c.text;
        EXPECT_EQ(out[0], 'Q') << c.text;
    }
    EXPECT_EQ(_vexa_ReadMangledPassword(nullptr, out, sizeof out), VEXA_INVALID_ARG);

    // A text not shorter than the capacity is refused before it is decoded.
    char text[128];
    // The password has 19 characters, so its block is 36 bytes and its text 48 characters, 53 with
    // the prefix. With capacity 19 the text is too long and is refused as an argument before
    // decoding.
    ASSERT_EQ(_vexa_WriteMangledPassword("a-password-of-20-ch", text, sizeof text), VEXA_OK);
    std::vector<char> roomy(128);
    EXPECT_EQ(_vexa_ReadMangledPassword(text, roomy.data(), roomy.size()), VEXA_OK);
    char small[50];
    std::memset(small, 'Q', sizeof small);
    EXPECT_EQ(_vexa_ReadMangledPassword(text, small, 19), VEXA_INVALID_ARG);
    EXPECT_EQ(small[0], 'Q');

    EXPECT_EQ(_vexa_WriteMangledPassword("", text, sizeof text), VEXA_INVALID_ARG);
    // "pw" gives 27 characters plus the 5-character prefix and NUL, 33 bytes, more than 20.
    EXPECT_EQ(_vexa_WriteMangledPassword("pw", text, 20), VEXA_INSUFFICIENT_BUFFER);

    unsigned char block[8];
    size_t size = 0;
    EXPECT_EQ(_vexa_MangledFromString("$man", block, sizeof block, &size), VEXA_INVALID_FIELD);
    EXPECT_EQ(_vexa_MangledFromString("$mon$AAAA", block, sizeof block, &size), VEXA_INVALID_FIELD);
    // Sixteen characters carry 96 bits, 12 bytes, more than the 8-byte block.
    EXPECT_EQ(_vexa_MangledFromString("$man$AAAAAAAAAAAAAAAA", block, sizeof block, &size), VEXA_INSUFFICIENT_BUFFER);
}

// ---- "$1$" hashes ---------------------------------------------------------

// The standard MD5-crypt output (from `openssl passwd -1 -salt S P`) uses the
// crypt alphabet; ours draws the same 6-bit values from the base64 alphabet.
std::string toBase64Alphabet(const std::string& cryptHash) {
    static const std::string crypt = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The digest follows the last '$', so an empty salt ("$1$$...") still finds it; prefix and
    // salt are left as they are.
    size_t digest = cryptHash.rfind('$') + 1;
    std::string out = cryptHash;
    // Each digest character keeps its 6-bit position, moved from the crypt alphabet to the base64
    // one.
    for (size_t i = digest; i < out.size(); ++i) out[i] = base64[crypt.find(out[i])];
    return out;
}

TEST(MD5Password, MatchesStandardMD5Crypt) {
    struct Case {
        const char* password;
        const char* salt;
        const char* standard;
    };
    const Case cases[] = {
        {"secret", "abcdefgh", "$1$abcdefgh$cHJi5PXp/ki/ktXzqlk6I1"},
        {"password", "saltsalt", "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/"},
        {"a much longer password with spaces 0123456789", "abcdefgh", "$1$abcdefgh$4W7SWW243CSkBAptSjUKp0"},
        {"p", "x", "$1$x$hiN0EG1U2OVhvWQBid7j81"},
        {"password", "", "$1$$I2o9Z7NcvQAKp7wyCTlia0"},
        {"", "saltsalt", "$1$saltsalt$5Jhcit4zN9UlGiA0txPkO0"},
    };
    for (const auto& c : cases) {
        // 34 characters plus NUL: "$1$", eight salt characters, '$' and 22 digest characters.
        char out[35];
        ASSERT_EQ(MD5_CreatePassword(c.password, c.salt, out, sizeof out), VEXA_OK);
        EXPECT_EQ(std::string(out), toBase64Alphabet(c.standard)) << c.password;
    }
}

TEST(MD5Password, SaltTextAndBuffer) {
    char a[35], b[35];
    ASSERT_EQ(MD5_CreatePassword("secret", "abcdefgh", a, sizeof a), VEXA_OK);
    // Each form yields the bare salt's hash: a leading "$1$" is skipped and only the first eight
    // salt characters count.
    for (const char* salt : {"$1$abcdefgh$whatever", "abcdefghij", "abcdefgh$x"}) {
        ASSERT_EQ(MD5_CreatePassword("secret", salt, b, sizeof b), VEXA_OK);
        EXPECT_STREQ(a, b) << salt;
    }
    EXPECT_EQ(MD5_CreatePassword("secret", "abcdefgh", b, 34), VEXA_INSUFFICIENT_BUFFER);
}

TEST(MD5Password, CreateAndCheck) {
    char hash[64];
    ASSERT_EQ(_vexa_CreateMD5Password("s3cret", hash, sizeof hash), VEXA_OK);
    ASSERT_EQ(std::strlen(hash), 34u);
    EXPECT_EQ(std::string(hash, 3), "$1$");
    // A '$' at index 11 means the fresh salt has eight characters.
    EXPECT_EQ(hash[11], '$');
    char other[64];
    ASSERT_EQ(_vexa_CreateMD5Password("s3cret", other, sizeof other), VEXA_OK);
    EXPECT_STRNE(hash, other);  // fresh salt each time

    EXPECT_EQ(_vexa_CheckPassword("s3cret", hash), VEXA_OK);
    EXPECT_EQ(_vexa_CheckPassword("s3cre", hash), VEXA_NOT_PERMITTED);
    // An empty password matches an empty hash, as do two nulls; an empty side against a non-empty
    // one, or a truncated hash, is refused with not permitted.
    EXPECT_EQ(_vexa_CheckPassword("", ""), VEXA_OK);
    EXPECT_EQ(_vexa_CheckPassword(nullptr, nullptr), VEXA_OK);
    EXPECT_EQ(_vexa_CheckPassword("s3cret", ""), VEXA_NOT_PERMITTED);
    EXPECT_EQ(_vexa_CheckPassword("", hash), VEXA_NOT_PERMITTED);
    EXPECT_EQ(_vexa_CheckPassword("s3cret", "$1$abc"), VEXA_NOT_PERMITTED);

    char small[34];
    std::memset(small, 'Q', sizeof small);
    // Capacity 34 leaves no room for the NUL, and the buffer stays untouched.
    EXPECT_EQ(_vexa_CreateMD5Password("s3cret", small, sizeof small), VEXA_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[0], 'Q');
    EXPECT_EQ(_vexa_CreateMD5Password("", hash, sizeof hash), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexa_CreateMD5Password("x", nullptr, 64), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexa_CreateMD5Password("x", hash, 0), VEXA_INVALID_ARG);
}

}  // namespace
