/*
 * Checks the per-thread error context: library functions record a failure with
 * _vexaLocalErrorString_Write, which keeps the first text and appends each function name to a
 * stack, and vexaErrorContext_GetLastErrorString and vexaErrorContext_GetLastErrorStackTrace read
 * both back. vexaErrorContext_Create nests on one thread, handing back the same handle, and a
 * handle is refused on any other thread. A thread without a context records nothing, even after
 * another thread closed its last reference. The SafeString tests cover the growable text buffer
 * and its 256-byte growth steps.
 */
#include "foundation/error.h"
#include "foundation/handles.h"
#include "vexa/errctx.h"
#include "vexa/globals.h"

#include "stamps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace vex;

// A call that fails two levels deep, recorded the way library functions do.
vexa_status innerStep() {
    _vexaLocalErrorString_Write("_vexaThing_inner", "The '%s' parameter is wrong", "size");
    return VEXA_INVALID_ARG;
}
vexa_status failingCall() {
    // Clears what earlier calls left, so the inner text is the first one written.
    _vexaLocalErrorStorage_Clear();
    vexa_status st = innerStep();
    // A second text does not replace the first; this write only adds vexaThing_Do to the stack.
    _vexaLocalErrorString_Write("vexaThing_Do", "%s", "outer text loses");
    return st;
}

class ErrorContext : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vexaErrorContext_Create(&ctx), VEXA_OK); }
    void TearDown() override { EXPECT_EQ(vexaErrorContext_Close(ctx), VEXA_OK); }
    std::string text() {
        const char* t = nullptr;
        EXPECT_EQ(vexaErrorContext_GetLastErrorString(ctx, &t), VEXA_OK);
        // A null text is shown as "(null)" so comparisons do not fail on a null pointer.
        return t != nullptr ? t : "(null)";
    }
    std::string stack() {
        const char* t = nullptr;
        // Handle 0 reads the calling thread's own context.
        EXPECT_EQ(vexaErrorContext_GetLastErrorStackTrace(0, &t), VEXA_OK);
        return t != nullptr ? t : "(null)";
    }
    vexaErrorContext ctx = 0;
};

TEST_F(ErrorContext, TwoLevelFailureKeepsTheInnerTextAndBothNames) {
    EXPECT_EQ(failingCall(), VEXA_INVALID_ARG);
    EXPECT_EQ(stack(), "_vexaThing_inner\nvexaThing_Do\n");
    // The stack lists the innermost name first; the text keeps only the inner message after its
    // masked <T> prefix.
    EXPECT_EQ(maskStamps(text()), "<T>: The 'size' parameter is wrong");
}

TEST_F(ErrorContext, ASuccessfulCallLeavesBothTextsEmpty) {
    failingCall();
    ASSERT_EQ(vexa_SetConnectAttemptCount(2), VEXA_OK);
    // A public call that succeeds clears both the text and the stack left by the failed one.
    EXPECT_EQ(text(), "");
    EXPECT_EQ(stack(), "");
}

TEST_F(ErrorContext, PassingAFailureUpAddsOnlyTheName) {
    _vexaLocalErrorStorage_Clear();
    _vexaLocalErrorString_Write(nullptr, nullptr);
    // A null name is recorded as (unknown), and a null format adds no text.
    EXPECT_EQ(stack(), "(unknown)\n");
    EXPECT_EQ(text(), "");
}

TEST_F(ErrorContext, AFullStackDropsFurtherNames) {
    _vexaLocalErrorStorage_Clear();
    std::string name(2000, 'n');
    for (int i = 0; i < 5; ++i) _vexaLocalErrorString_Write(name.c_str(), nullptr);
    // Each name costs 2000 characters and a newline, 2001; two make 4002, a third would make 6003,
    // past 5119, so it and the rest are dropped.
    EXPECT_EQ(stack().size(), 2 * 2001u);  // a third would pass 5119
    std::string huge(9000, 'x');
    _vexaLocalErrorString_Write("f", "%s", huge.c_str());
    // The text, its prefix included, is cut to 5118 characters.
    EXPECT_EQ(text().size(), 5118u);
}

TEST_F(ErrorContext, NestedCreateSharesTheContext) {
    vexaErrorContext again = 0;
    ASSERT_EQ(vexaErrorContext_Create(&again), VEXA_OK);
    // A second Create on the same thread gives the same handle back.
    EXPECT_EQ(again, ctx);
    EXPECT_EQ(_vexaObjectId_Verify(ctx, VEXA_KIND_ERRCTX), VEXA_OK);  // a handle of the error-context kind
    EXPECT_EQ(vexaErrorContext_Close(again), VEXA_OK);
    // After one of two Closes the context still records.
    failingCall();  // the outer reference still holds the context
    EXPECT_NE(text(), "");
}

TEST_F(ErrorContext, AnotherThreadsHandleIsRefused) {
    const char* t = nullptr;
    vexa_status st = VEXA_OK;
    const char* mine = nullptr;
    vexa_status mineSt = VEXA_OK;
    std::thread other([&] {
        vexaErrorContext own = 0;
        ASSERT_EQ(vexaErrorContext_Create(&own), VEXA_OK);
        EXPECT_NE(own, ctx);
        // ctx belongs to the main thread, so this call is refused, with a text saying so.
        st = vexaErrorContext_GetLastErrorString(ctx, &t);
        EXPECT_EQ(vexaErrorContext_Close(own), VEXA_OK);
        // Without a context of its own the thread gets no text at all.
        mineSt = vexaErrorContext_GetLastErrorStackTrace(0, &mine);
    });
    other.join();
    EXPECT_EQ(st, VEXA_INVALID_ARG);
    EXPECT_STREQ(t, "Invalid vexaErrorContext");
    EXPECT_EQ(mineSt, VEXA_NOT_INITIALIZED);
    EXPECT_EQ(mine, nullptr);
}

TEST_F(ErrorContext, ArgumentChecks) {
    EXPECT_EQ(vexaErrorContext_Create(nullptr), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaErrorContext_GetLastErrorString(ctx, nullptr), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaErrorContext_Close(0), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaErrorContext_Close(ctx + 100000), VEXA_INVALID_ARG);
}

TEST(ErrorContextLifetime, AThreadWithoutAContextRecordsNothing) {
    vexaErrorContext ctx = 0;
    ASSERT_EQ(vexaErrorContext_Create(&ctx), VEXA_OK);  // the machinery exists
    ASSERT_EQ(vexaErrorContext_Close(ctx), VEXA_OK);
    std::thread t([] {
        uint32_t id = 1;
        // A thread that never created a context finds id 0 in its slot, and its writes return
        // VEXA_NOT_INITIALIZED.
        ASSERT_EQ(_vexaErrorContext_getIdFromTLS(&id), VEXA_OK);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(_vexaLocalErrorString_Write("f", "%s", "lost"), VEXA_NOT_INITIALIZED);
    });
    t.join();
}

TEST(ErrorContextLifetime, ClosingTheLastReferenceFromAnotherThreadIsSafe) {
    vexaErrorContext ctx = 0;
    ASSERT_EQ(vexaErrorContext_Create(&ctx), VEXA_OK);
    std::thread closer([&] { EXPECT_EQ(vexaErrorContext_Close(ctx), VEXA_OK); });
    closer.join();
    // The owner's slot forgets the freed context instead of writing into it.
    EXPECT_EQ(_vexaLocalErrorString_Write("f", "%s", "after"), VEXA_NOT_INITIALIZED);
    const char* t = "unchanged";
    // Without a context the read fails and sets the text pointer to nullptr.
    EXPECT_EQ(vexaErrorContext_GetLastErrorString(0, &t), VEXA_NOT_INITIALIZED);
    EXPECT_EQ(t, nullptr);
}

TEST(SafeString, GrowsInStepsOf256) {
    vexaSafeString* s = nullptr;
    ASSERT_EQ(_vexaSafeString_create(&s, 16), VEXA_OK);
    std::string chunk(300, 'a');
    ASSERT_EQ(_vexaSafeString_append(s, chunk.c_str()), VEXA_OK);
    // 300 characters and a NUL need 301 bytes; 16 + 256 = 272 is short, so the buffer grows twice,
    // to 528.
    EXPECT_EQ(s->capacity, 528);
    ASSERT_EQ(_vexaSafeString_append(s, chunk.c_str()), VEXA_OK);
    // 601 bytes then need one more step: 528 + 256 = 784.
    EXPECT_EQ(s->capacity, 784);
    EXPECT_EQ(s->length, 600);
    // Appending nullptr is accepted and adds nothing.
    EXPECT_EQ(_vexaSafeString_append(s, nullptr), VEXA_OK);
    const char* text = nullptr;
    ASSERT_EQ(_vexaSafeString_getString(s, &text), VEXA_OK);
    EXPECT_EQ(std::string(text), chunk + chunk);
    char* copy = nullptr;
    ASSERT_EQ(_vexaSafeString_getStringCopy(s, &copy), VEXA_OK);
    EXPECT_STREQ(copy, text);
    // The copy is a separate heap buffer that the caller frees with std::free.
    EXPECT_NE(copy, text);
    std::free(copy);
    // clear takes the pointer's address and leaves an empty string with 256 bytes of room.
    ASSERT_EQ(_vexaSafeString_clear(&s), VEXA_OK);
    EXPECT_EQ(s->capacity, 256);
    EXPECT_EQ(s->length, 0);
    EXPECT_STREQ(s->buffer, "");
    _vexaSafeString_destroy(s);
    // Destroying nullptr is allowed.
    _vexaSafeString_destroy(nullptr);
}

TEST(SafeString, RefusesBadArguments) {
    vexaSafeString* s = nullptr;
    EXPECT_EQ(_vexaSafeString_create(nullptr, 16), VEXA_INVALID_ARG);
    // Sizes of 0 and below are refused.
    EXPECT_EQ(_vexaSafeString_create(&s, 0), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaSafeString_create(&s, -5), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaSafeString_append(nullptr, "x"), VEXA_INVALID_ARG);
}

}  // namespace
