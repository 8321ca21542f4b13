/*
 * Exercises the C interface for SSL parameter handles and the global SSL switches. A fixture
 * creates a handle for each test and destroys it afterwards, expecting VEXA_OK. The tests check
 * setter and getter statuses, that data setters keep their own copy, and that file setters store
 * only names. They also check the range limits on renegotiation settings and that zero, unknown or
 * destroyed handles give VEXA_INVALID_ARG with a last-error text.
 */
#include "vexa/vexa.h"
#include "error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using testerrors::endsWith;
using testerrors::lastError;

class SSLParamsApi : public ::testing::Test {
protected:
    void SetUp() override {
        params = vexaSSLParams_Create();
        // An ASSERT in SetUp stops the test body when creation fails; params is then 0, so
        // TearDown skips the destroy.
        ASSERT_NE(params, 0u);
    }
    void TearDown() override {
        if (params != 0) {
            // Destroying in TearDown also checks that the handle is still valid after the test
            // body has used it.
            EXPECT_EQ(vexaSSLParams_Destroy(params), VEXA_OK);
        }
    }
    vexaSSLParams params = 0;
};

TEST_F(SSLParamsApi, HoldersKeepFileNamesAndDataCopies) {
    const void* data = nullptr;
    int32_t size = -1, encoding = -1;
    // Before any setter runs, both getters report VEXA_NOT_FOUND rather than an empty value.
    EXPECT_EQ(vexaSSLParams_GetIdentity(params, &data, &size, &encoding), VEXA_NOT_FOUND);
    EXPECT_EQ(vexaSSLParams_GetPrivateKey(params, &data, &size, &encoding), VEXA_NOT_FOUND);

    // A file-based identity comes back through GetIdentity as the file name in data, with size and
    // encoding both reported as 0.
    ASSERT_EQ(vexaSSLParams_SetIdentityFile(params, "client.p12", 0), VEXA_OK);
    ASSERT_EQ(vexaSSLParams_GetIdentity(params, &data, &size, &encoding), VEXA_OK);
    EXPECT_STREQ(static_cast<const char*>(data), "client.p12");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(encoding, 0);

    char key[] = "key bytes";
    ASSERT_EQ(vexaSSLParams_SetPrivateKey(params, key, 9, VEXA_SSL_ENCODING_PEM), VEXA_OK);
    // The later read of "key bytes" shows the stored key does not depend on this buffer after
    // SetPrivateKey returns.
    std::memset(key, 'x', sizeof key - 1);  // the parameters hold their own copy
    ASSERT_EQ(vexaSSLParams_GetPrivateKey(params, &data, &size, &encoding), VEXA_OK);
    // The returned size bounds the string, so the check does not depend on a terminator.
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "key bytes");
    EXPECT_EQ(encoding, VEXA_SSL_ENCODING_PEM);
    // A null data pointer is refused even when the other out-parameters are valid.
    EXPECT_EQ(vexaSSLParams_GetPrivateKey(params, nullptr, &size, &encoding), VEXA_INVALID_ARG);
}

TEST_F(SSLParamsApi, FileSettersNeedANameAndTouchNoFile) {
    // Nothing is opened here: a missing file is reported when a link loads it.
    EXPECT_EQ(vexaSSLParams_AddTrustedCertFile(params, "/no/such/file.pem", 0), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_AddIssuerCertFile(params, "/no/such/issuer.crt", 0), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetIdentityFile(params, "/no/such/id.pem", 0), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetPrivateKeyFile(params, "/no/such/key.pem", 0), VEXA_OK);
    // All four file setters share one signature, so one loop runs the empty-name and null-name
    // checks on each, and the name labels any failure.
    struct {
        const char* name;
        vexa_status (*fn)(vexaSSLParams, const char*, int32_t);
    } setters[] = {
        {"vexaSSLParams_AddTrustedCertFile", vexaSSLParams_AddTrustedCertFile},
        {"vexaSSLParams_AddIssuerCertFile", vexaSSLParams_AddIssuerCertFile},
        {"vexaSSLParams_SetIdentityFile", vexaSSLParams_SetIdentityFile},
        {"vexaSSLParams_SetPrivateKeyFile", vexaSSLParams_SetPrivateKeyFile},
    };
    for (const auto& s : setters) {
        EXPECT_EQ(s.fn(params, "", 0), VEXA_INVALID_ARG) << s.name;
        EXPECT_EQ(s.fn(params, nullptr, 0), VEXA_INVALID_ARG) << s.name;
    }
    // Length 0 (AddTrustedCert, SetPrivateKey) and null data (AddIssuerCert) are each refused.
    EXPECT_EQ(vexaSSLParams_AddTrustedCert(params, "x", 0, 1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaSSLParams_AddIssuerCert(params, nullptr, 4, 1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaSSLParams_SetPrivateKey(params, "x", 0, 1), VEXA_INVALID_ARG);
}

TEST_F(SSLParamsApi, LimitsAndFixedStatuses) {
    // Renegotiate interval: 14499 is refused, 14500 is accepted, and 0 is accepted as a separate
    // case. Renegotiate size: 65535 is refused and 65536 is accepted.
    EXPECT_EQ(vexaSSLParams_SetRenegotiateInterval(params, 14499), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaSSLParams_SetRenegotiateInterval(params, 14500), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetRenegotiateInterval(params, 0), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetRenegotiateSize(params, 65535), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaSSLParams_SetRenegotiateSize(params, 65536), VEXA_OK);
    // The CRL setters return VEXA_NOT_IMPLEMENTED even for handle 0 and a null path, so they
    // answer before any handle or argument check.
    EXPECT_EQ(vexaSSLParams_SetCRLPath(params, "/etc/crl"), VEXA_NOT_IMPLEMENTED);
    EXPECT_EQ(vexaSSLParams_SetCRLPath(0, nullptr), VEXA_NOT_IMPLEMENTED);
    EXPECT_EQ(vexaSSLParams_SetCRLUpdateInterval(params, 10), VEXA_NOT_IMPLEMENTED);
}

// These setters accept empty or null values, including an empty expected host name, a null vendor
// and null callbacks.
TEST_F(SSLParamsApi, SimpleSettersAndUserData) {
    EXPECT_EQ(vexaSSLParams_SetVerifyHost(params, VEXA_FALSE), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetVerifyHostName(params, VEXA_FALSE), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetExpectedHostName(params, "host"), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetExpectedHostName(params, ""), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetCiphers(params, "AES128-SHA"), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetVendor(params, nullptr), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetPassword(params, "secret"), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetRandFile(params, "/dev/urandom"), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetRandEGD(params, "/tmp/egd"), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetRandData(params, "abc", 3), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetAuthOnly(params, VEXA_TRUE), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetHostNameVerifier(params, nullptr, nullptr), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetPasswordCallback(params, nullptr), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetPasswordPrompt(params, VEXA_TRUE), VEXA_OK);
    int marker = 0;
    // GetUserData must return exactly the stored address, and a null out-pointer is refused.
    EXPECT_EQ(vexaSSLParams_SetUserData(params, &marker), VEXA_OK);
    void* back = nullptr;
    ASSERT_EQ(vexaSSLParams_GetUserData(params, &back), VEXA_OK);
    EXPECT_EQ(back, &marker);
    EXPECT_EQ(vexaSSLParams_GetUserData(params, nullptr), VEXA_INVALID_ARG);
}

// Handle 0 and a number that was never created both fail and leave a last-error text ending in
// "Invalid params.".
TEST(SSLParamsHandles, BadHandlesAreReported) {
    EXPECT_EQ(vexaSSLParams_SetVerifyHost(0, VEXA_TRUE), VEXA_INVALID_ARG);
    EXPECT_TRUE(endsWith(lastError(), "Invalid params.")) << lastError();
    EXPECT_EQ(vexaSSLParams_AddTrustedCertFile(987654, "a.pem", 0), VEXA_INVALID_ARG);
    EXPECT_TRUE(endsWith(lastError(), "Invalid params.")) << lastError();

    vexaSSLParams params = vexaSSLParams_Create();
    ASSERT_NE(params, 0u);
    ASSERT_EQ(vexaSSLParams_Destroy(params), VEXA_OK);
    // A second destroy of the same handle is refused with a different text, "Invalid Argument.",
    // and setters then refuse the dead handle too.
    EXPECT_EQ(vexaSSLParams_Destroy(params), VEXA_INVALID_ARG);
    EXPECT_TRUE(endsWith(lastError(), "Invalid Argument.")) << lastError();
    EXPECT_EQ(vexaSSLParams_SetCiphers(params, "x"), VEXA_INVALID_ARG);
}

// Each trace getter reflects the last value set for that global switch, and the test leaves both
// switches off.
TEST(SSLSwitches, TraceFlagsAndVersion) {
    EXPECT_EQ(vexaSSL_SetTrace(VEXA_TRUE), VEXA_OK);
    EXPECT_EQ(vexaSSL_GetTrace(), VEXA_TRUE);
    EXPECT_EQ(vexaSSL_SetTrace(VEXA_FALSE), VEXA_OK);
    EXPECT_EQ(vexaSSL_GetTrace(), VEXA_FALSE);
    EXPECT_EQ(vexaSSL_SetDebugTrace(VEXA_TRUE), VEXA_OK);
    EXPECT_EQ(vexaSSL_GetDebugTrace(), VEXA_TRUE);
    EXPECT_EQ(vexaSSL_SetDebugTrace(VEXA_FALSE), VEXA_OK);

    char buffer[32];
    // The version text is written into the caller's buffer, that buffer is returned, and the text
    // must begin with "3.". With a 3-byte buffer the call returns the fixed text "<insufficient
    // buffer>" instead.
    const char* version = vexaSSL_OpenSSLVersion(buffer, sizeof buffer);
    EXPECT_EQ(version, buffer);
    EXPECT_EQ(std::string(version).rfind("3.", 0), 0u) << version;
    char tiny[3];
    EXPECT_STREQ(vexaSSL_OpenSSLVersion(tiny, sizeof tiny), "<insufficient buffer>");
}

}  // namespace
