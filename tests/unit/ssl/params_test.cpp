/*
 * Unit tests for the SSL parameter record and its secret-holding helpers: range checks on the
 * renegotiation settings, validation of certificate holders, the fixed text form and the defaults.
 * The Wiping tests install a wipe observer in the secure allocator and check that password and
 * in-memory key buffers are zero by the time they are released. The last tests check that the
 * trace switches are read from the environment only for the exact value "1", and which arguments
 * the password prompt refuses.
 */
#include "ssl/params.h"
#include "ssl/secure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vex::SSLParams;

// Milliseconds are rounded to the nearest second and then checked against a floor of 15 seconds,
// with 0 also allowed: 499 ms rounds to 0 and passes, 500 ms rounds to 1 and fails, 14499 ms
// rounds to 14 and fails, 14500 ms rounds to 15 and passes. Negative input fails, and INT64_MAX is
// clamped to INT32_MAX seconds.
TEST(SSLParamsRecord, RenegotiateIntervalIsRoundedToSecondsWithAFloor) {
    struct {
        int64_t ms;
        vexa_status status;
        int32_t seconds;
    } cases[] = {
        {0, VEXA_OK, 0},           {499, VEXA_OK, 0},           {500, VEXA_INVALID_ARG, -1},
        {14499, VEXA_INVALID_ARG, -1}, {14500, VEXA_OK, 15},     {15000, VEXA_OK, 15},
        {-1, VEXA_INVALID_ARG, -1},  {3600000, VEXA_OK, 3600},
        {INT64_MAX, VEXA_OK, INT32_MAX},
    };
    for (const auto& c : cases) {
        SSLParams p;
        // The field is preset to -1 so that a refused value is seen to leave it unchanged.
        p.renegotiateInterval = -1;
        EXPECT_EQ(p.setRenegotiateInterval(c.ms, "t"), c.status) << c.ms;
        EXPECT_EQ(p.renegotiateInterval, c.seconds) << c.ms;
    }
}

// Zero is accepted, and otherwise the size must be at least 65536 bytes; 65535 and negative sizes
// fail and leave the preset -1.
TEST(SSLParamsRecord, RenegotiateSizeHasAFloor) {
    struct {
        int64_t bytes;
        vexa_status status;
    } cases[] = {{0, VEXA_OK}, {1, VEXA_INVALID_ARG}, {65535, VEXA_INVALID_ARG}, {65536, VEXA_OK}, {-5, VEXA_INVALID_ARG}};
    for (const auto& c : cases) {
        SSLParams p;
        p.renegotiateSize = -1;
        EXPECT_EQ(p.setRenegotiateSize(c.bytes, "t"), c.status) << c.bytes;
        EXPECT_EQ(p.renegotiateSize, c.status == VEXA_OK ? c.bytes : -1) << c.bytes;
    }
}

// Null data, a size of 0 or -1, and a null or empty file name are all refused without setting a
// holder or adding to a list; a later set then replaces an in-memory holder with a file holder.
TEST(SSLParamsRecord, HoldersNeedDataOrAName) {
    SSLParams p;
    const char bytes[] = "abc";
    EXPECT_EQ(p.setHolderData(p.identity, nullptr, 3, 1, "t"), VEXA_INVALID_ARG);
    EXPECT_EQ(p.setHolderData(p.privateKey, bytes, 0, 1, "t"), VEXA_INVALID_ARG);
    EXPECT_EQ(p.setHolderFile(p.identity, "", 0, "t"), VEXA_INVALID_ARG);
    EXPECT_EQ(p.setHolderFile(p.identity, nullptr, 0, "t"), VEXA_INVALID_ARG);
    EXPECT_EQ(p.addHolderFile(p.trusted, "", 0, "t"), VEXA_INVALID_ARG);
    EXPECT_EQ(p.addHolderData(p.issuers, bytes, -1, 0, "t"), VEXA_INVALID_ARG);
    EXPECT_FALSE(p.identity);
    EXPECT_TRUE(p.trusted.empty());

    ASSERT_EQ(p.setHolderData(p.privateKey, bytes, 3, 0x21, "t"), VEXA_OK);
    EXPECT_FALSE(p.privateKey->isFile());
    EXPECT_EQ(std::string(p.privateKey->data.begin(), p.privateKey->data.end()), "abc");
    EXPECT_EQ(p.privateKey->encoding, 0x21);
    ASSERT_EQ(p.setHolderFile(p.privateKey, "key.p8", 0, "t"), VEXA_OK);
    EXPECT_TRUE(p.privateKey->isFile());
    EXPECT_EQ(p.privateKey->fileName, "key.p8");
}

// With nothing set, only the verification flags and ssl_auth_only appear. Set fields follow the
// fixed order shown, in-memory holders print as <data> so their bytes never show, and multiple
// trusted holders are joined with ';' in the order added.
TEST(SSLParamsRecord, TextFormFollowsTheFixedOrder) {
    SSLParams p;
    EXPECT_EQ(p.toString(), "ssl_verify_host=TRUE,ssl_verify_hostname=TRUE,ssl_auth_only=FALSE");
    p.vendor = "openssl";
    p.expectedHostName = "server";
    ASSERT_EQ(p.setHolderFile(p.identity, "id.p12", 0, "t"), VEXA_OK);
    ASSERT_EQ(p.setHolderData(p.privateKey, "k", 1, 1, "t"), VEXA_OK);
    ASSERT_EQ(p.addHolderFile(p.issuers, "i.pem", 0, "t"), VEXA_OK);
    ASSERT_EQ(p.addHolderFile(p.trusted, "t1.pem", 0, "t"), VEXA_OK);
    ASSERT_EQ(p.addHolderData(p.trusted, "x", 1, 1, "t"), VEXA_OK);
    ASSERT_EQ(p.addHolderFile(p.trusted, "t2.pem", 0, "t"), VEXA_OK);
    p.authOnly = 1;
    p.ciphers = "AES256-SHA";
    EXPECT_EQ(p.toString(),
              "ssl_vendor=openssl,ssl_verify_host=TRUE,ssl_verify_hostname=TRUE,ssl_expected_hostname=server,"
              "ssl_identity=id.p12,ssl_key=<data>,ssl_issuer=i.pem,ssl_trusted=t1.pem;<data>;t2.pem,"
              "ssl_auth_only=TRUE,ssl_ciphers=AES256-SHA");

    // Turning host name verification off also drops ssl_expected_hostname from the text.
    p.verifyHostNameOff = 1;
    EXPECT_NE(p.toString().find("ssl_verify_hostname=FALSE,ssl_identity"), std::string::npos)
        << "no expected name without host name verification";
    // Turning host verification off drops the ssl_verify_hostname entry entirely.
    p.verifyHostOff = 1;
    std::string text = p.toString();
    EXPECT_NE(text.find("ssl_verify_host=FALSE,ssl_identity"), std::string::npos) << text;
    EXPECT_EQ(text.find("ssl_verify_hostname"), std::string::npos) << text;
}

TEST(SSLParamsRecord, DefaultsVerifyTheHost) {
    const SSLParams& d = vex::_vexaSSLParams_default();
    EXPECT_EQ(d.verifyHostOff, 0);
    EXPECT_EQ(d.verifyHostNameOff, 0);
    EXPECT_TRUE(d.trusted.empty());
}

// Records, for each wiped buffer, whether it held only zero bytes when the
// allocator handed it back.
std::vector<std::pair<size_t, bool>> g_wiped;
// Scans the whole buffer without stopping at the first non-zero byte and records its size together
// with the result.
void observe(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    bool zero = true;
    for (size_t i = 0; i < size; ++i) zero = zero && bytes[i] == 0;
    g_wiped.emplace_back(size, zero);
}

class Wiping : public ::testing::Test {
protected:
    // The list is cleared and the observer installed before each test, and the observer is removed
    // in TearDown so other tests run without it.
    void SetUp() override {
        g_wiped.clear();
        vex::_vexaSecure_setWipeObserver(observe);
    }
    void TearDown() override { vex::_vexaSecure_setWipeObserver(nullptr); }
    static bool allZero() {
        for (const auto& [size, zero] : g_wiped) {
            if (!zero) return false;
        }
        return true;
    }
};

// Replacing the short password with one that needs a bigger buffer releases the first buffer, and
// destroying the record releases the second, hence at least two wipes, every one of them zero.
TEST_F(Wiping, PasswordIsZeroedWhenReplacedAndDestroyed) {
    {
        SSLParams p;
        p.password.assign("pw");  // short enough for any inline buffer
        EXPECT_STREQ(p.password.c_str(), "pw");
        p.password.assign("a much longer password that needs another buffer");
        EXPECT_STREQ(p.password.c_str(), "a much longer password that needs another buffer");
    }
    EXPECT_GE(g_wiped.size(), 2u);
    EXPECT_TRUE(allZero());
}

TEST_F(Wiping, InMemoryKeyDataIsZeroedWhenFreed) {
    std::string key(300, 'K');
    {
        SSLParams p;
        ASSERT_EQ(p.setHolderData(p.privateKey, key.data(), static_cast<int32_t>(key.size()), 1, "t"), VEXA_OK);
        // Setting the holder again releases the 300-byte buffer at once, so exactly one wipe is
        // seen before the record is destroyed.
        ASSERT_EQ(p.setHolderData(p.privateKey, key.data(), 10, 1, "t"), VEXA_OK);  // replaces the first
        EXPECT_EQ(g_wiped.size(), 1u);
    }
    // Destruction releases the 10-byte buffer, bringing the count to 2, with the replaced 300-byte
    // buffer first.
    ASSERT_EQ(g_wiped.size(), 2u);
    EXPECT_EQ(g_wiped[0].first, 300u);
    EXPECT_TRUE(allZero());
}

// An empty secret gives a null c_str(), and assigning an empty string returns to that state.
TEST(SecretText, EmptyMeansAbsent) {
    vex::SecretText t;
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.c_str(), nullptr);
    t.assign("x");
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.view(), "x");
    t.assign("");
    EXPECT_EQ(t.c_str(), nullptr);
}

}  // namespace

namespace {

// "yes" leaves the trace switch off while "1" turns the debug switch on; unsetting the variables
// afterwards does not turn trace off. Both switches are reset at the start and end so the
// process-wide state does not leak into other tests.
TEST(SSLTraceSwitches, EnvironmentTurnsThemOnOnlyWithExactlyOne) {
    vex::_vexaSSL_setTrace(false);
    vex::_vexaSSL_setDebugTrace(false);
    setenv("VEXA_SSL_TRACE", "yes", 1);
    setenv("VEXA_SSL_DEBUG_TRACE", "1", 1);
    vex::_vexaSSL_traceFromEnvironment();
    EXPECT_FALSE(vex::_vexaSSL_traceOn());
    EXPECT_TRUE(vex::_vexaSSL_debugTraceOn());
    setenv("VEXA_SSL_TRACE", "1", 1);
    vex::_vexaSSL_traceFromEnvironment();
    EXPECT_TRUE(vex::_vexaSSL_traceOn());
    unsetenv("VEXA_SSL_TRACE");
    unsetenv("VEXA_SSL_DEBUG_TRACE");
    vex::_vexaSSL_traceFromEnvironment();
    EXPECT_TRUE(vex::_vexaSSL_traceOn()) << "the environment never turns a switch off";
    vex::_vexaSSL_setTrace(false);
    vex::_vexaSSL_setDebugTrace(false);
}

// Each call fails its argument check before any prompt: a 4-byte buffer is too small, and a null
// prompt or null buffer is refused.
TEST(EnterPassword, RefusesUnusableArguments) {
    char buffer[16];
    EXPECT_EQ(vex::_vexa_EnterPassword("Password: ", buffer, 4, false), VEXA_INVALID_ARG);
    EXPECT_EQ(vex::_vexa_EnterPassword(nullptr, buffer, sizeof buffer, false), VEXA_INVALID_ARG);
    EXPECT_EQ(vex::_vexa_EnterPassword("Password: ", nullptr, 16, true), VEXA_INVALID_ARG);
}

}  // namespace
