/*
 * Checks the library's process-wide state: default settings, setters that refuse negative or
 * overflowing values, the open and close count, opening by a setter call, what vexa_Open does to
 * SIGPIPE and reads from the environment, the ID counters and mode checks, and a shared reply
 * object that survives close. The fixture calls vexa_Close until nothing is allocated, before and
 * after each test, so every test starts from the defaults whatever an earlier one left open.
 */
#include "foundation/globals.h"
#include "foundation/handles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

using namespace vex;

// Each test starts from a torn-down library.
class Globals : public ::testing::Test {
protected:
    // Closes in a loop because opens nest and each needs its own Close.
    void SetUp() override {
        while (_vexa_IsAllocated()) vexa_Close();
    }
    void TearDown() override {
        while (_vexa_IsAllocated()) vexa_Close();
    }
};

TEST_F(Globals, DefaultsWithoutAnySetCall) {
    EXPECT_EQ(vexa_GetConnectAttemptCount(), 2);
    EXPECT_EQ(vexa_GetConnectAttemptDelay(), 250);
    EXPECT_EQ(vexa_GetReconnectAttemptCount(), 2);
    EXPECT_EQ(vexa_GetReconnectAttemptDelay(), 250);
    EXPECT_EQ(vexa_GetConnectAttemptTimeout(), 30000);
    EXPECT_EQ(vexa_GetReconnectAttemptTimeout(), 30000);
    EXPECT_EQ(vexa_GetRequestTimeout(), 60000);
    EXPECT_EQ(vexa_GetOutgoingBufferLimit(), 1024 * 1024);
    EXPECT_EQ(vexa_GetSocketReceiveBufferSize(), 32768);
    EXPECT_EQ(vexa_GetSocketSendBufferSize(), 32768);
    vexa_bool flag = VEXA_TRUE;
    EXPECT_EQ(vexa_getExceptionOnFTSwitch(&flag), VEXA_OK);
    EXPECT_EQ(flag, VEXA_FALSE);
    EXPECT_EQ(vexa_getExceptionOnFTSwitch(nullptr), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexax_GlobalPingInterval(), 60);
    EXPECT_EQ(_vexax_DupsOkBatchSize(), 0);
    EXPECT_STREQ(vexa_Version(), "4.4.1");
}

// One setter and getter pair with its default, so every timing setting runs through the same
// checks.
struct SetterRow {
    const char* name;
    vexa_status (*set)(int32_t);
    int32_t (*get)();
    int32_t initial;
};

TEST_F(Globals, SettersStoreAndRefuseNegativeValues) {
    const SetterRow rows[] = {
        {"ConnectAttemptCount", vexa_SetConnectAttemptCount, vexa_GetConnectAttemptCount, 2},
        {"ConnectAttemptDelay", vexa_SetConnectAttemptDelay, vexa_GetConnectAttemptDelay, 250},
        {"ConnectAttemptTimeout", vexa_SetConnectAttemptTimeout, vexa_GetConnectAttemptTimeout, 30000},
        {"ReconnectAttemptCount", vexa_SetReconnectAttemptCount, vexa_GetReconnectAttemptCount, 2},
        {"ReconnectAttemptDelay", vexa_SetReconnectAttemptDelay, vexa_GetReconnectAttemptDelay, 250},
        {"ReconnectAttemptTimeout", vexa_SetReconnectAttemptTimeout, vexa_GetReconnectAttemptTimeout, 30000},
        {"RequestTimeout", vexa_SetRequestTimeout, vexa_GetRequestTimeout, 60000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A negative value is refused and the default stays.
        EXPECT_EQ(r.set(-1), VEXA_INVALID_ARG);
        EXPECT_EQ(r.get(), r.initial);
        EXPECT_EQ(r.set(7), VEXA_OK);
        EXPECT_EQ(r.get(), 7);
    }
    EXPECT_EQ(vexa_setExceptionOnFTSwitch(VEXA_TRUE), VEXA_OK);
    vexa_bool flag = VEXA_FALSE;
    EXPECT_EQ(vexa_getExceptionOnFTSwitch(&flag), VEXA_OK);
    EXPECT_EQ(flag, VEXA_TRUE);
}

TEST_F(Globals, BufferSizesAreKilobytesAndMustFit32Bits) {
    EXPECT_EQ(vexa_SetSocketReceiveBufferSize(64), VEXA_OK);
    // The setter takes kilobytes and the getter returns bytes: 64 gives 65536.
    EXPECT_EQ(vexa_GetSocketReceiveBufferSize(), 65536);
    EXPECT_EQ(vexa_SetSocketReceiveBufferSize(-1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexa_GetSocketReceiveBufferSize(), 65536);
    EXPECT_EQ(vexa_SetSocketSendBufferSize(2097151), VEXA_OK);
    EXPECT_EQ(vexa_GetSocketSendBufferSize(), 2097151 * 1024);
    // 2097151 * 1024 = 2147482624 still fits int32_t; 2097152 * 1024 = 2^31 does not.
    EXPECT_EQ(vexa_SetSocketSendBufferSize(2097152), VEXA_INVALID_ARG);  // would overflow
    EXPECT_EQ(vexa_SetSocketReceiveBufferSize(0x7FFFFFFF), VEXA_INVALID_ARG);
    // Refused values leave the stored sizes unchanged.
    EXPECT_EQ(vexa_GetSocketSendBufferSize(), 2097151 * 1024);
}

TEST_F(Globals, OpenAndCloseCount) {
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    EXPECT_EQ(vexa_Close(), VEXA_OK);
    EXPECT_TRUE(_vexa_IsAllocated());
    EXPECT_EQ(vexa_Close(), VEXA_OK);
    EXPECT_FALSE(_vexa_IsAllocated());
    // A Close with nothing open still returns VEXA_OK.
    EXPECT_EQ(vexa_Close(), VEXA_OK);  // nothing to do
    EXPECT_FALSE(_vexa_IsAllocated());
}

TEST_F(Globals, OpeningIgnoresSigpipe) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Resets SIGPIPE to its default first, so the check below shows that vexa_Open set it to
    // ignored.
    sigaction(SIGPIPE, &dfl, nullptr);
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // With SIGPIPE ignored, raising it leaves the process running.
    EXPECT_EQ(raise(SIGPIPE), 0);  // survives
}

TEST_F(Globals, ImplicitOpenIsTornDownByOneClose) {
    EXPECT_EQ(vexa_SetConnectAttemptCount(9), VEXA_OK);
    // A setter opens the library by itself, and one Close undoes that.
    EXPECT_TRUE(_vexa_IsAllocated());
    EXPECT_EQ(vexa_Close(), VEXA_OK);
    EXPECT_FALSE(_vexa_IsAllocated());
    // Reopening starts from fresh settings.
    EXPECT_EQ(vexa_GetConnectAttemptCount(), 2);
}

TEST_F(Globals, EnvironmentIsReadAtOpen) {
    // The variables are read by vexa_Open, so they must be set before it.
    setenv("VEXA_CCLIENT_NOPOOLS", "1", 1);
    setenv("VEXA_CCLIENT_TRACE_INOUT", "3", 1);
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    EXPECT_FALSE(_vexax_PoolsOn());
    int32_t v = 0;
    EXPECT_TRUE(_vexax_TraceInOut(&v));
    EXPECT_EQ(v, 3);
    // No target is reported, as only the trace level was given.
    EXPECT_FALSE(_vexax_TraceInOutTarget(&v));
    vexa_Close();
    unsetenv("VEXA_CCLIENT_NOPOOLS");
    unsetenv("VEXA_CCLIENT_TRACE_INOUT");
    setenv("VEXA_CCLIENT_NOPOOLS", "2", 1);  // only 1 switches pools off
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    EXPECT_TRUE(_vexax_PoolsOn());
    EXPECT_FALSE(_vexax_TraceInOut(&v));
    unsetenv("VEXA_CCLIENT_NOPOOLS");
}

TEST_F(Globals, CountersAndChecks) {
    _vexa_SetResponseIDCounter(2147483645);
    // The value after 2147483646 is 1, so 2147483647 is not handed out in this run.
    EXPECT_EQ(_vexa_GetResponseID(), 2147483646);
    EXPECT_EQ(_vexa_GetResponseID(), 1);
    EXPECT_EQ(_vexa_GetResponseID(), 2);
    int64_t a = _vexa_getClientIDSeq();
    // Both sequences go up by one per call.
    EXPECT_EQ(_vexa_getClientIDSeq(), a + 1);
    int64_t t = _vexa_getTempIDSeq();
    EXPECT_EQ(_vexa_getTempIDSeq(), t + 1);
    for (int m = -1; m < 30; ++m) {
        // Of -1 to 29, only 1, 2, 3, 22, 23 and 24 are valid acknowledge modes, and only 1, 2 and
        // 22 are valid delivery modes.
        bool ack = m == 1 || m == 2 || m == 3 || m == 22 || m == 23 || m == 24;
        bool delivery = m == 1 || m == 2 || m == 22;
        EXPECT_EQ(_vexa_checkAcknowledgeMode(m), ack) << m;
        EXPECT_EQ(_vexa_checkDeliveryMode(m), delivery) << m;
    }
}

TEST_F(Globals, SharedReplyIsMadeOnceAndOutlivesClose) {
    // Statics rather than locals, so the lambda needs no captures.
    static int made = 0;
    static int storage = 0;
    auto create = []() -> void* {
        ++made;
        return &storage;
    };
    void* r = _vexax_SharedReply(create);
    vexa_Open();
    vexa_Close();
    // The reply made before the Open and Close is returned again without a second call to create.
    EXPECT_EQ(_vexax_SharedReply(create), r);
    EXPECT_EQ(made, 1);
}

}  // namespace
