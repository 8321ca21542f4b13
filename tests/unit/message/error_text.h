// The failure text a public call left in the calling thread's error context,
// without the time stamp in front of it.
#pragma once

#include "vexa/errctx.h"

#include <gtest/gtest.h>

#include <string>

namespace msgtest {

// Texts are kept only on a thread with an error context: the main thread, on
// which the tests run, holds one except while a test tears the library down
// (closing the library would orphan it).
inline vexaErrorContext& heldContext() {
    static vexaErrorContext id = 0;
    return id;
}
inline void holdErrorContext() {
    if (heldContext() == 0) {
        ASSERT_EQ(vexaErrorContext_Create(&heldContext()), VEXA_OK);
    }
}
inline void releaseErrorContext() {
    if (heldContext() != 0) vexaErrorContext_Close(heldContext());
    heldContext() = 0;
}

class ErrorContextEnvironment : public ::testing::Environment {
public:
    void SetUp() override { holdErrorContext(); }
    void TearDown() override { releaseErrorContext(); }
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
