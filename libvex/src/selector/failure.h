// Shared by the selector sources: failures travel as a thrown SelectorFailure and
// become an error record at the Selector_* boundary; small node constructors.
#pragma once

#include "selector/selector.h"

#include <cstdint>

namespace vex {

inline constexpr const char* kSelSyntaxError = "Invalid selector syntax";

struct SelectorFailure {
    const char* message;
    int32_t position;  // 0-based
};

[[noreturn]] inline void selectorFail(const char* message, int32_t position) {
    throw SelectorFailure{message, position};
}

inline Exception selectorException(const SelectorFailure& failure) {
    return Exception{failure.message, failure.position + 1};
}

}  // namespace vex

namespace vex {

inline bool selIsToken(const SelectorNode* node, int32_t type) {
    return node != nullptr && node->kind == SelectorNode::Kind::Token && node->token.type == type;
}

inline SelectorNodePtr selMakeOperation(int32_t op, int32_t position, SelectorNodePtr left,
                                        SelectorNodePtr right, bool negated = false) {
    auto node = std::make_unique<SelectorNode>();
    node->kind = SelectorNode::Kind::Operation;
    node->op = op;
    node->position = position;
    node->negated = negated;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

// A token without a value (NULL, TRUE, FALSE).
inline SelectorNodePtr selMakeToken(int32_t type, int32_t position) {
    auto node = std::make_unique<SelectorNode>();
    node->token.type = type;
    node->token.position = position;
    return node;
}

}  // namespace vex
