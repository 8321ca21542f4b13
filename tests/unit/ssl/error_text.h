// Reading the failure text a public call left in the thread's error context.
#pragma once

#include "vexa/vexa.h"

#include <gtest/gtest.h>

#include <string>

namespace testerrors {

// Texts are kept once the thread has an error context: tests run on the main
// thread, which gets one for the whole run.
class ErrorContextEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(vexaErrorContext_Create(&context_), VEXA_OK); }
    void TearDown() override { vexaErrorContext_Close(context_); }

private:
    vexaErrorContext context_ = 0;
};

inline const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ErrorContextEnvironment);

inline std::string lastError() {
    const char* text = nullptr;
    if (vexaErrorContext_GetLastErrorString(0, &text) != VEXA_OK || text == nullptr) return "";
    return text;
}

// Recorded texts begin with a time stamp.
inline bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace testerrors
