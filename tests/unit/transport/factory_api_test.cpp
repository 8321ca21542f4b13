/*
 * Exercises the connection factory through its C handle API: creating and destroying factories,
 * set-once setters, the printed summary, SSL parameters, SSL proxy settings and the internal
 * CreateEx. Handles are integers checked by kind, so the tests also pass wrong-kind, zero and
 * destroyed handles and expect VEXA_INVALID_ARG. A failing call leaves its text as the last error,
 * read through lastError. _vexaConnectionFactory_lookup gives a counted reference to the internal
 * object for checks the public calls cannot make. That reference is reset before Destroy.
 */
#include "transport/factory_object.h"
#include "vexa/vexa.h"
#include "../ssl/error_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using testerrors::endsWith;
using testerrors::lastError;

// Captures what vexaConnectionFactory_Print writes to stdout and returns it. The flush makes sure
// buffered output is in the captured text before capture stops.
std::string printed(vexaConnectionFactory factory) {
    testing::internal::CaptureStdout();
    vexa_status status = vexaConnectionFactory_Print(factory);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, VEXA_OK);
    return out;
}

// Each test gets a fresh factory and must leave it destroyable. TearDown fails the test if Destroy
// does not return VEXA_OK.
class FactoryApi : public ::testing::Test {
protected:
    void SetUp() override {
        factory = vexaConnectionFactory_Create();
        ASSERT_NE(factory, 0u);
    }
    void TearDown() override { EXPECT_EQ(vexaConnectionFactory_Destroy(factory), VEXA_OK); }
    vexaConnectionFactory factory = 0;
};

TEST_F(FactoryApi, PrintsItsSettings) {
    // A new factory prints the default URL and NULL for an unset client ID and for an empty
    // property list.
    EXPECT_EQ(printed(factory), "ConnectionFactory[URL=tcp://localhost:7222;clientID=NULL;Properties=NULL]\n");
    ASSERT_EQ(vexaConnectionFactory_SetType(factory, VEXA_FACTORY_XA_TOPIC), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetServerURL(factory, "tcp://a:7222|tcp://b:7222"), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetClientID(factory, "app"), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetConnectAttemptCount(factory, 3), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetConnectAttemptDelay(factory, 100), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetConnectAttemptTimeout(factory, 50), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetReconnectAttemptCount(factory, 4), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetReconnectAttemptDelay(factory, 600), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetReconnectAttemptTimeout(factory, 700), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetMetric(factory, 2), VEXA_OK);
    // The type changes the printed prefix and the properties appear in a fixed order with metric
    // last. The URL list separated by '|' is printed unchanged.
    EXPECT_EQ(printed(factory),
              "XATopicConnectionFactory[URL=tcp://a:7222|tcp://b:7222;clientID=app;Properties="
              "com.kavro.kavjms.connect.attemptcount=3,com.kavro.kavjms.connect.attemptdelay=100,"
              "com.kavro.kavjms.connect.attempt.timeout=50,com.kavro.kavjms.reconnect.attemptcount=4,"
              "com.kavro.kavjms.reconnect.attemptdelay=600,com.kavro.kavjms.reconnect.attempttimeout=700,"
              "com.kavro.kavjms.factory.metric=2]\n");
    int32_t type = -1;
    ASSERT_EQ(vexaConnectionFactory_GetType(factory, &type), VEXA_OK);
    // VEXA_FACTORY_XA_TOPIC reads back as type 5, the same value CreateEx gives for kind 2 with xa
    // set.
    EXPECT_EQ(type, 5);
}

TEST_F(FactoryApi, SettersReportTheirRules) {
    // The calls run in order while the array is initialized, so only the last call, Destroy(0),
    // still owns the last error checked below.
    struct {
        vexa_status status;
        vexa_status expected;
        const char* text;
    } cases[] = {
        {vexaConnectionFactory_SetType(factory, 6), VEXA_INVALID_ARG, "Invalid type"},
        {vexaConnectionFactory_GetType(factory, nullptr), VEXA_INVALID_ARG, "Invalid type"},
        {vexaConnectionFactory_SetMetric(factory, 3), VEXA_INVALID_ARG, "invalid metric"},
        {vexaConnectionFactory_SetMetric(0, 1), VEXA_INVALID_ARG, "invalid factory"},
        {vexaConnectionFactory_SetClientID(0, "x"), VEXA_INVALID_ARG, "Invalid factory."},
        {vexaConnectionFactory_SetPkPassword(factory, "pw"), VEXA_INVALID_ARG, "Invalid factory."},
        {vexaConnectionFactory_SetSSLParams(factory, 0), VEXA_INVALID_ARG, "Invalid sslparams."},
        {vexaConnectionFactory_Destroy(0), VEXA_INVALID_ARG, "Invalid Argument."},
    };
    // Each status is checked right away below, the texts only for the last call.
    for (const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.text;
    EXPECT_TRUE(endsWith(lastError(), "Invalid Argument.")) << lastError();

    EXPECT_EQ(vexaConnectionFactory_SetType(factory, 1), VEXA_OK);
    // The type, server URL and client ID can each be set once; a second set fails with
    // VEXA_EXCEPTION and a matching text.
    EXPECT_EQ(vexaConnectionFactory_SetType(factory, 2), VEXA_EXCEPTION);
    EXPECT_TRUE(endsWith(lastError(), "connection factory type already set.")) << lastError();
    EXPECT_EQ(vexaConnectionFactory_SetServerURL(factory, "tcp://x:1"), VEXA_OK);
    EXPECT_EQ(vexaConnectionFactory_SetServerURL(factory, "tcp://y:1"), VEXA_EXCEPTION);
    EXPECT_TRUE(endsWith(lastError(), "Server URL already set")) << lastError();
    EXPECT_EQ(vexaConnectionFactory_SetClientID(factory, "a"), VEXA_OK);
    EXPECT_EQ(vexaConnectionFactory_SetClientID(factory, "b"), VEXA_EXCEPTION);
    EXPECT_TRUE(endsWith(lastError(), "client ID already set.")) << lastError();
    EXPECT_EQ(vexaConnectionFactory_SetMetric(factory, 3), VEXA_INVALID_ARG);
    EXPECT_TRUE(endsWith(lastError(), "invalid metric")) << lastError();
    EXPECT_EQ(vexaConnectionFactory_SetSSLParams(factory, 12345678), VEXA_INVALID_ARG);
    EXPECT_TRUE(endsWith(lastError(), "Invalid sslparams.")) << lastError();
    // A private-key password is refused while the factory has no SSL parameters.
    EXPECT_EQ(vexaConnectionFactory_SetPkPassword(factory, "pw"), VEXA_INVALID_ARG);
    EXPECT_TRUE(endsWith(lastError(), "Invalid factory.")) << lastError();
}

TEST_F(FactoryApi, KeepsItsSSLParametersAfterTheApplicationDestroysItsHandle) {
    vexaSSLParams params = vexaSSLParams_Create();
    ASSERT_NE(params, 0u);
    ASSERT_EQ(vexaSSLParams_AddTrustedCertFile(params, "ca.pem", 0), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetSSLParams(factory, params), VEXA_OK);
    // The factory holds its own SSL parameters, so the application's handle can be destroyed right
    // after handing it over. The password set afterwards lands in the factory's copy.
    ASSERT_EQ(vexaSSLParams_Destroy(params), VEXA_OK);
    EXPECT_EQ(vexaSSLParams_SetCiphers(params, "x"), VEXA_INVALID_ARG) << "the application's handle is gone";
    ASSERT_EQ(vexaConnectionFactory_SetPkPassword(factory, "pw"), VEXA_OK);
    // The SSL settings are appended directly after the closing bracket with no separator. The
    // trusted file given earlier survives the handle's destruction.
    EXPECT_EQ(printed(factory),
              "ConnectionFactory[URL=tcp://localhost:7222;clientID=NULL;Properties=NULL]"
              "ssl_verify_host=TRUE,ssl_verify_hostname=TRUE,ssl_trusted=ca.pem,ssl_auth_only=FALSE\n");

    vex::vexaHandleRef<vex::vexaConnectionFactoryObject> ref;
    ASSERT_EQ(vex::_vexaConnectionFactory_lookup(factory, ref), VEXA_OK);
    EXPECT_STREQ(ref->impl.ssl.get()->password.c_str(), "pw");
}

// Proxy settings are read back only from a factory with SSL parameters.
TEST_F(FactoryApi, ProxySettings) {
    const char* text = "x";
    int32_t port = -1;
    // Setting the proxy succeeds without SSL parameters, but reading it back is refused until they
    // are set.
    ASSERT_EQ(vexaConnectionFactory_SetSSLProxy(factory, "127.0.0.1", 8080), VEXA_OK);
    EXPECT_EQ(vexaConnectionFactory_GetSSLProxyHost(factory, &text), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaConnectionFactory_GetSSLProxyPort(factory, &port), VEXA_INVALID_ARG);

    vexaSSLParams params = 0;
    params = vexaSSLParams_Create();
    ASSERT_NE(params, 0u);
    ASSERT_EQ(vexaConnectionFactory_SetSSLParams(factory, params), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyHost(factory, &text), VEXA_OK);
    EXPECT_STREQ(text, "127.0.0.1");
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyPort(factory, &port), VEXA_OK);
    EXPECT_EQ(port, 8080);
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyUser(factory, &text), VEXA_OK);
    // No proxy user has been set yet, so the getter succeeds with a null pointer rather than an
    // empty string.
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(vexaConnectionFactory_SetSSLProxyAuth(factory, "proxyuser", "proxypw"), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyUser(factory, &text), VEXA_OK);
    EXPECT_STREQ(text, "proxyuser");
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyPassword(factory, &text), VEXA_OK);
    EXPECT_STREQ(text, "proxypw");
    EXPECT_EQ(vexaConnectionFactory_GetSSLProxyPassword(factory, nullptr), VEXA_INVALID_ARG);
    // A new host replaces the old one; the port stays when 0 is given.
    ASSERT_EQ(vexaConnectionFactory_SetSSLProxy(factory, "localhost", 0), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyHost(factory, &text), VEXA_OK);
    EXPECT_STREQ(text, "localhost");
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyPort(factory, &port), VEXA_OK);
    EXPECT_EQ(port, 8080);
    // A host that cannot be resolved is refused with VEXA_INVALID_HOSTNAME instead of being
    // stored.
    EXPECT_EQ(vexaConnectionFactory_SetSSLProxy(factory, "no such host.invalid", 80), VEXA_INVALID_HOSTNAME);
    EXPECT_EQ(vexaConnectionFactory_SetSSLProxy(0, "localhost", 80), VEXA_INVALID_ARG);
    EXPECT_TRUE(endsWith(lastError(), "Invalid factory."));

    // A second factory given the same parameters reads back no host and port 0. The proxy
    // therefore belongs to the first factory, not to the parameters handle.
    vexaConnectionFactory bare = vexaConnectionFactory_Create();
    ASSERT_EQ(vexaConnectionFactory_SetSSLParams(bare, params), VEXA_OK);
    text = "x";
    port = -1;
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyHost(bare, &text), VEXA_OK);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(vexaConnectionFactory_GetSSLProxyPort(bare, &port), VEXA_OK);
    EXPECT_EQ(port, 0);
    vexaConnectionFactory_Destroy(bare);
    // The factory keeps its own SSL parameters, so destroying the application's handle last does
    // not affect it.
    vexaSSLParams_Destroy(params);
}

TEST(FactoryHandles, KindsDoNotMix) {
    vexaConnectionFactory factory = vexaConnectionFactory_Create();
    vexaSSLParams params = vexaSSLParams_Create();
    ASSERT_NE(factory, 0u);
    ASSERT_NE(params, 0u);
    // A factory handle passed where SSL parameters are expected is refused, and the reverse is
    // refused as well.
    EXPECT_EQ(vexaSSLParams_SetVendor(factory, "v"), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaConnectionFactory_SetClientID(params, "c"), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaConnectionFactory_Destroy(factory), VEXA_OK);
    // After destruction the handle no longer resolves, so a second Destroy is refused instead of
    // freeing twice.
    EXPECT_EQ(vexaConnectionFactory_Destroy(factory), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaSSLParams_Destroy(params), VEXA_OK);
}

TEST(FactoryCreateEx, TypeFromDestinationKindThenEverySetter) {
    struct {
        int32_t kind;
        bool xa;
        int32_t type;
    } cases[] = {{1, false, 1}, {1, true, 4}, {2, false, 2}, {2, true, 5}, {0, false, 0}, {0, true, 3}};
    for (const auto& c : cases) {
        vexaConnectionFactory f = 0;
        ASSERT_EQ(vex::_vexaConnectionFactory_CreateEx(&f, "tcp://h:1", c.kind, c.xa, "id", 1, 2, 3, 4, 5, 6, 7, 0),
                  VEXA_OK);
        int32_t type = -1;
        ASSERT_EQ(vexaConnectionFactory_GetType(f, &type), VEXA_OK);
        EXPECT_EQ(type, c.type);
        vex::vexaHandleRef<vex::vexaConnectionFactoryObject> ref;
        ASSERT_EQ(vex::_vexaConnectionFactory_lookup(f, ref), VEXA_OK);
        // CreateEx stores every numeric argument as a property, listed with metric first, and the
        // text's prefix comes from _vexaCFImpl_typeText for the same type.
        EXPECT_EQ(ref->impl.toString(),
                  std::string(vex::_vexaCFImpl_typeText(c.type)) +
                      "ConnectionFactory[URL=tcp://h:1;clientID=id;Properties=com.kavro.kavjms.factory.metric=1,"
                      "com.kavro.kavjms.connect.attemptcount=2,com.kavro.kavjms.connect.attemptdelay=3,"
                      "com.kavro.kavjms.connect.attempt.timeout=4,com.kavro.kavjms.reconnect.attemptcount=5,"
                      "com.kavro.kavjms.reconnect.attemptdelay=6,com.kavro.kavjms.reconnect.attempttimeout=7]");
        // The looked-up reference is dropped before Destroy so it does not keep the factory object
        // alive.
        ref.reset();
        EXPECT_EQ(vexaConnectionFactory_Destroy(f), VEXA_OK);
    }
    vexaConnectionFactory f = 0;
    // Kind 3 is neither of the two destination kinds and fails with VEXA_EXCEPTION.
    EXPECT_EQ(vex::_vexaConnectionFactory_CreateEx(&f, "tcp://h:1", 3, false, nullptr, 0, 0, 0, 0, 0, 0, 0, 0),
              VEXA_EXCEPTION);
    EXPECT_TRUE(endsWith(lastError(), "Destination is neither Queue or Topic")) << lastError();
    // A metric of 9 is refused as an argument, and f stays 0, so no factory is left behind on
    // failure.
    EXPECT_EQ(vex::_vexaConnectionFactory_CreateEx(&f, "tcp://h:1", 1, false, nullptr, 9, 0, 0, 0, 0, 0, 0, 0),
              VEXA_INVALID_ARG);
    EXPECT_EQ(f, 0u);
}

}  // namespace
