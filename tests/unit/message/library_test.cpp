// Message records and the library: the message pool, opening on first use,
// and the environment switches read when the library opens.
#include "error_text.h"
#include "foundation/globals.h"
#include "foundation/pool.h"
#include "message/message.h"
#include "msg_holder.h"
#include "vexa/globals.h"
#include "vexa/msg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace vex;

vexaPool* messagePool() { return _vexaPool_Library(VEXA_POOL_MESSAGE, sizeof(__vexaMsg), nullptr, nullptr); }

int64_t freeMessages() {
    int64_t capacity = 0, free = 0;
    _vexaPool_Memory(messagePool(), &capacity, &free);
    return free;
}

// Each test starts and ends with a torn-down library and no switch variables.
class MessageLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        msgtest::releaseErrorContext();
        reset();
    }
    void TearDown() override {
        reset();
        msgtest::holdErrorContext();
    }
    static void reset() {
        unsetenv("VEXA_CCLIENT_NOPOOLS");
        unsetenv("VEXA_CCLIENT_NOWIREREF");
        while (_vexa_IsAllocated()) vexa_Close();
    }
};

TEST_F(MessageLibrary, CreatingAMessageOpensTheLibrary) {
    ASSERT_FALSE(_vexa_IsAllocated());
    Msg msg;
    ASSERT_EQ(vexaTextMsg_Create(&msg.m), VEXA_OK);
    EXPECT_TRUE(_vexa_IsAllocated());
}

TEST_F(MessageLibrary, PoolOf512ThenHeapAndReuse) {
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    std::vector<vexaMsg> pooled;
    // The pool makes its block when the first record is taken.
    do {
        vexaMsg m;
        ASSERT_EQ(vexaMsg_Create(&m), VEXA_OK);
        ASSERT_TRUE(m->pooled);
        pooled.push_back(m);
        ASSERT_LE(pooled.size(), 512u);
    } while (freeMessages() > 0);
    int64_t capacity = 0;
    _vexaPool_Memory(messagePool(), &capacity, nullptr);
    EXPECT_EQ(capacity, 512);

    // The pool is exhausted: the next record comes from the heap and goes back there.
    vexaMsg extra;
    ASSERT_EQ(vexaMsg_Create(&extra), VEXA_OK);
    EXPECT_FALSE(extra->pooled);
    EXPECT_EQ(vexaMsg_Destroy(extra), VEXA_OK);
    EXPECT_EQ(freeMessages(), 0);

    // A record given back is handed out again, and a destroyed one is recognised as such.
    vexaMsg back = pooled.back();
    pooled.pop_back();
    EXPECT_EQ(vexaMsg_Destroy(back), VEXA_OK);
    EXPECT_EQ(freeMessages(), 1);
    int32_t priority;
    EXPECT_EQ(vexaMsg_GetPriority(back, &priority), VEXA_INVALID_MSG);
    vexaMsg again;
    ASSERT_EQ(vexaTextMsg_Create(&again), VEXA_OK);
    EXPECT_EQ(again, back);
    EXPECT_TRUE(again->pooled);
    EXPECT_EQ(vexaTextMsg_SetText(again, "reused"), VEXA_OK);
    pooled.push_back(again);

    for (vexaMsg m : pooled) EXPECT_EQ(vexaMsg_Destroy(m), VEXA_OK);
    EXPECT_EQ(freeMessages(), 512);
    vexa_Close();
}

TEST_F(MessageLibrary, MessagesOutliveTheLibraryThatMadeThem) {
    vexaMsg m;
    ASSERT_EQ(vexaMapMsg_Create(&m), VEXA_OK);
    ASSERT_TRUE(m->pooled);
    ASSERT_EQ(vexaMapMsg_SetString(m, "k", "v"), VEXA_OK);
    vexa_Close();
    ASSERT_FALSE(_vexa_IsAllocated());
    const char* v = nullptr;
    EXPECT_EQ(vexaMapMsg_GetString(m, "k", &v), VEXA_OK);
    EXPECT_STREQ(v, "v");
    EXPECT_EQ(vexaMsg_Destroy(m), VEXA_OK);
}

TEST_F(MessageLibrary, NoPoolsSwitchIsReadWhenTheLibraryOpens) {
    setenv("VEXA_CCLIENT_NOPOOLS", "1", 1);
    {
        Msg msg;
        ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
        EXPECT_FALSE(msg.m->pooled);
    }
    // Changing the variable while the library is open changes nothing.
    unsetenv("VEXA_CCLIENT_NOPOOLS");
    {
        Msg msg;
        ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
        EXPECT_FALSE(msg.m->pooled);
    }
    vexa_Close();
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    EXPECT_TRUE(msg.m->pooled);
}

TEST_F(MessageLibrary, NoWireRefSwitchIsReadWhenTheLibraryOpens) {
    // A frame whose received text and property value could point into the wire copy.
    std::vector<uint8_t> frame;
    {
        Msg msg;
        ASSERT_EQ(vexaTextMsg_Create(&msg.m), VEXA_OK);
        ASSERT_EQ(vexaTextMsg_SetText(msg.m, "body text"), VEXA_OK);
        ASSERT_EQ(vexaMsg_SetStringProperty(msg.m, "p", "prop"), VEXA_OK);
        const void* bytes;
        uint32_t size;
        ASSERT_EQ(vexaMsg_GetAsBytes(msg.m, &bytes, &size), VEXA_OK);
        frame.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    }
    auto receive = [&](bool expectWire) {
        Msg in;
        ASSERT_EQ(vexaMsg_CreateFromBytesEx(&in.m, reinterpret_cast<const char*>(frame.data()),
                                            static_cast<uint32_t>(frame.size())),
                  VEXA_OK);
        const char* text;
        ASSERT_EQ(vexaTextMsg_GetText(in.m, &text), VEXA_OK);
        EXPECT_STREQ(text, "body text");
        EXPECT_EQ(in.m->text.wire, expectWire);
        EXPECT_EQ(in.m->bodyWire != nullptr, expectWire);
        ASSERT_EQ(vexaMsg_GetStringProperty(in.m, "p", &text), VEXA_OK);
        EXPECT_STREQ(text, "prop");
        EXPECT_EQ(in.m->headerWire != nullptr, expectWire);
    };
    vexa_Close();
    setenv("VEXA_CCLIENT_NOWIREREF", "1", 1);
    receive(false);
    EXPECT_FALSE(_vexax_WireRefOn());
    setenv("VEXA_CCLIENT_NOWIREREF", "2", 1);  // only the number 1 turns them off
    vexa_Close();
    receive(true);
    EXPECT_TRUE(_vexax_WireRefOn());
}

}  // namespace
