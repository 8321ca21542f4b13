// The failure text a public call left in the calling thread's error context,
// without the time stamp in front of it.
#pragma once

#include "vexa/errctx.h"

#include <gtest/gtest.h>

#include <string>

namespace msgtest {

// Texts are kept only on a thread with an error context: the tests run on the
// main thread, which gets one for the whole run.
class ErrorContextEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(vexaErrorContext_Create(&context_), VEXA_OK); }
    void TearDown() override { vexaErrorContext_Close(context_); }

private:
    vexaErrorContext context_ = 0;
};

inline const auto* const g_errorContext = ::testing::AddGlobalTestEnvironment(new ErrorContextEnvironment);

// "" when the last call recorded nothing.
inline std::string lastError() {
    const char* text = nullptr;
    if (vexaErrorContext_GetLastErrorString(0, &text) != VEXA_OK || text == nullptr) return "(no error context)";
    std::string s(text);
    size_t at = s.find(": ");
    return at == std::string::npos ? s : s.substr(at + 2);
}

}  // namespace msgtest
