// Attaching a selector to a request message.
#include "message/message.h"
#include "selector/selector.h"
#include "vexa/msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class SelectorAttach : public ::testing::Test {
protected:
    // Each test gets a new map message as the request, destroyed in TearDown.
    void SetUp() override { ASSERT_EQ(vexaMapMsg_Create(&request_), VEXA_OK); }
    void TearDown() override { vexaMsg_Destroy(request_); }

    // The helpers read back the two properties selector processing may set: "selbytes" and
    // "selector".
    bool has(const char* name) {
        vexa_bool exists = VEXA_FALSE;
        EXPECT_EQ(vexaMsg_PropertyExists(request_, name, &exists), VEXA_OK);
        return exists == VEXA_TRUE;
    }
    std::vector<uint8_t> selbytes() {
        const void* bytes = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(vex::_vexaMsg_getBytesProperty(request_, "selbytes", &bytes, &length), VEXA_OK);
        const auto* p = static_cast<const uint8_t*>(bytes);
        return std::vector<uint8_t>(p, p + length);
    }
    std::string selector() {
        const char* text = nullptr;
        EXPECT_EQ(vexaMsg_GetStringProperty(request_, "selector", &text), VEXA_OK);
        // A missing selector text comes back as an empty string, not a null pointer.
        return text ? text : "";
    }

    vexaMsg request_ = nullptr;
};

TEST_F(SelectorAttach, SetsWireThenUntrimmedText) {
    // The selector's wire form is stored under "selbytes" first. The text is stored under
    // "selector" exactly as given, leading and trailing spaces included.
    ASSERT_EQ(vex::_vexaSession_processSelector(request_, "  1 + 2 = 3 "), VEXA_OK);
    EXPECT_EQ(selbytes(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x02, 0x01, 0x1F}));
    EXPECT_EQ(selector(), "  1 + 2 = 3 ");
    vexaMsgEnum names = nullptr;
    ASSERT_EQ(vexaMsg_GetPropertyNames(request_, &names), VEXA_OK);
    std::vector<std::string> order;
    const char* name = nullptr;
    while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK) order.emplace_back(name);
    vexaMsgEnum_Destroy(names);
    EXPECT_EQ(order, (std::vector<std::string>{"selbytes", "selector"}));
}

TEST_F(SelectorAttach, EmptyTextSetsNothing) {
    ASSERT_EQ(vex::_vexaSession_processSelector(request_, ""), VEXA_OK);
    // The two entry points take their arguments in opposite orders. Empty text and null text both
    // set neither property.
    ASSERT_EQ(vex::_vexa_ProcessSelector(nullptr, request_), VEXA_OK);
    EXPECT_FALSE(has("selbytes"));
    EXPECT_FALSE(has("selector"));
}

TEST_F(SelectorAttach, BlankTextSetsOnlyTheText) {
    // Text made only of spaces is stored as "selector" without any "selbytes".
    ASSERT_EQ(vex::_vexa_ProcessSelector("   ", request_), VEXA_OK);
    EXPECT_FALSE(has("selbytes"));
    EXPECT_EQ(selector(), "   ");
}

TEST_F(SelectorAttach, BadSelectorSetsNothing) {
    // A selector that fails to parse returns VEXA_INVALID_SELECTOR through either entry point and
    // sets neither property.
    EXPECT_EQ(vex::_vexaSession_processSelector(request_, "x BETWEEN 1 AND NULL"), VEXA_INVALID_SELECTOR);
    EXPECT_EQ(vex::_vexa_ProcessSelector("color = 'red", request_), VEXA_INVALID_SELECTOR);
    EXPECT_FALSE(has("selbytes"));
    EXPECT_FALSE(has("selector"));
}

TEST(SelectorAttachMessage, RefusesAnInvalidMessage) {
    // A null request message is refused with VEXA_INVALID_MSG even when the selector text is
    // valid.
    EXPECT_EQ(vex::_vexa_ProcessSelector("a = 1", nullptr), VEXA_INVALID_MSG);
}

}  // namespace
