// Message selectors: the tokenizer and parser, the type checks and constant
// folding, and the compact binary form ("selbytes") that the server evaluates.
//
// A caller runs Selector_create, Selector_buildTree and Selector_getWire in that
// order (or Selector_compile for all three); any error record makes the
// consumer or browser creation fail with VEXA_INVALID_SELECTOR.
#pragma once

#include "vexa/msg.h"
#include "vexa/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vex {

// Token type codes; they double as the operator codes of the tree and its wire form.
enum SelectorTokenType : int32_t {
    kSelIdentifier = 1,
    kSelString = 2,
    kSelInteger = 3,
    kSelDouble = 4,
    kSelComma = 5,
    kSelEqual = 6,
    kSelNotEqual = 7,
    kSelOpenParen = 8,
    kSelCloseParen = 9,
    kSelLess = 10,
    kSelLessEqual = 11,
    kSelGreater = 12,
    kSelGreaterEqual = 13,
    kSelPlus = 14,
    kSelMinus = 15,
    kSelMultiply = 16,
    kSelDivide = 17,
    kSelGroup = 22,
    kSelList = 23,  // only on the wire: the string list on the right of IN
    kSelNull = 30,
    kSelTrue = 31,
    kSelFalse = 32,
    kSelAnd = 40,
    kSelOr = 41,
    kSelNot = 42,
    kSelIs = 43,
    kSelIn = 44,
    kSelBetween = 45,
    kSelLike = 46,
    kSelEscape = 47,
};

// Token flags.
inline constexpr int32_t kSelTokenHasValue = 1;
inline constexpr int32_t kSelTokenEscape = 4;
// Value types of JMS header identifiers.
inline constexpr int32_t kSelIdentText = 2;
inline constexpr int32_t kSelIdentNumber = 5;
// Operation flags on the wire.
inline constexpr uint8_t kSelOpNegated = 1;
inline constexpr uint8_t kSelOpFromBetween = 2;
// Operand kinds on the wire.
inline constexpr uint8_t kSelOperandAbsent = 0;
inline constexpr uint8_t kSelOperandValue = 1;
inline constexpr uint8_t kSelOperandOperation = 2;

// Deepest tree (in nodes, root and leaves included) the parser builds and the
// wire readers accept: deeper selectors are refused instead of exhausting the stack.
inline constexpr int kSelectorMaxDepth = 1000;

// A parse or check failure: its text and 1-based position in the trimmed selector.
struct Exception {
    std::string message;
    int position = 0;
};

struct VexaxSelectorToken {
    int32_t position = 0;  // 0-based offset in the trimmed text
    int32_t type = 0;
    int32_t flags = 0;
    int32_t identifierType = 0;
    int32_t identifierId = 0;
    std::string text;  // identifier name or string literal
    int64_t integer = 0;
    double real = 0;
    int32_t escapeIndex = -1;
};

// One node of the token lists and of the tree.
struct SelectorNode {
    enum class Kind { Token, Group, Operation, List };
    Kind kind = Kind::Token;
    VexaxSelectorToken token;                         // Token (its position is the node's)
    std::vector<std::unique_ptr<SelectorNode>> items;  // Group: the tokens between parentheses
    std::vector<std::string> strings;                 // List: the strings of an IN
    int32_t op = 0;                                   // Operation: a token type code
    bool negated = false;
    bool fromBetween = false;
    int32_t position = 0;  // Group, Operation, List
    std::unique_ptr<SelectorNode> left, right;

    int32_t where() const { return kind == Kind::Token ? token.position : position; }
};
using SelectorNodePtr = std::unique_ptr<SelectorNode>;

struct Selector {
    std::string text;                     // trimmed
    std::vector<SelectorNodePtr> tokens;  // the top-level group
    SelectorNodePtr tree;                 // after Selector_buildTree
};

// A JMS header identifier: its id and value type, or null for any other name.
struct SelectorHeaderIdentifier {
    const char* name;
    int32_t id;
    int32_t type;
};
const SelectorHeaderIdentifier* Selector_findHeaderIdentifier(std::string_view name);

// Trims and tokenizes; a null or blank text gives a selector without tokens.
std::optional<Exception> Selector_create(const char* text, std::unique_ptr<Selector>& out);
// Groups, splits by precedence, checks and folds; no tokens gives no tree.
std::optional<Exception> Selector_buildTree(Selector& selector);
// The wire form; left empty when the selector has no tree.
std::optional<Exception> Selector_getWire(const Selector& selector, std::vector<uint8_t>& wire);
// 22 for an operation tree, 31 or 32 for a selector folded to TRUE or FALSE, 0 otherwise.
int Selector_getSelectorExpressionType(const Selector& selector);
// Create, build and serialise in one call.
std::optional<Exception> Selector_compile(const char* text, std::vector<uint8_t>& wire);

// Compiles `text` and sets the bytes property "selbytes" (when there is a tree)
// and the string property "selector" (the text untrimmed) on the request. A null
// or empty text does nothing; a bad selector gives VEXA_INVALID_SELECTOR.
vexa_status _vexaSession_processSelector(vexaMsg request, const char* text);
vexa_status _vexa_ProcessSelector(const char* text, vexaMsg message);

}  // namespace vex
