// Selector checks: operand types of every operator, the BETWEEN rewrite and
// the folding of operations whose operands are all literals.
#include "selector/failure.h"
#include "selector/selector.h"

#include <cstdint>
#include <limits>

namespace vex {

namespace {

using Kind = SelectorNode::Kind;

// Operand classes.
constexpr int kClassUnknown = 1;  // identifier of unknown type
constexpr int kClassText = 2;
constexpr int kClassArithmetic = 3;
constexpr int kClassBoolean = 4;
constexpr int kClassNumber = 5;
constexpr int kClassNull = 6;  // NULL or a missing operand

constexpr const char* kInvalidComparison = "Invalid comparison operation";

bool isArithmetic(int32_t op) {
    return op == kSelPlus || op == kSelMinus || op == kSelMultiply || op == kSelDivide;
}

// Maps a node to a class for the checks below: a missing node counts as NULL, an operation is
// classed by whether its operator is arithmetic, and a token by its type or identifier type; 0
// marks anything else, such as a list or group.
int operandClass(const SelectorNode* node) {
    if (node == nullptr) return kClassNull;
    if (node->kind == Kind::Operation) return isArithmetic(node->op) ? kClassArithmetic : kClassBoolean;
    if (node->kind != Kind::Token) return 0;
    switch (node->token.type) {
    case kSelIdentifier:
        if (node->token.identifierType == kSelIdentText) return kClassText;
        if (node->token.identifierType == kSelIdentNumber) return kClassNumber;
        return kClassUnknown;
    case kSelString: return kClassText;
    case kSelInteger:
    case kSelDouble: return kClassNumber;
    case kSelTrue:
    case kSelFalse: return kClassBoolean;
    case kSelNull: return kClassNull;
    default: return 0;
    }
}

bool isNumberLiteral(const SelectorNode* node) {
    return selIsToken(node, kSelInteger) || selIsToken(node, kSelDouble);
}
bool isBooleanLiteral(const SelectorNode* node) {
    return selIsToken(node, kSelTrue) || selIsToken(node, kSelFalse);
}
double asDouble(const SelectorNode* node) {
    // Integer literals are widened to double and any other token is read as real, so callers pass
    // only number literals.
    return node->token.type == kSelInteger ? static_cast<double>(node->token.integer) : node->token.real;
}

template <typename T>
bool compare(int32_t op, const T& x, const T& y) {
    // The default branch serves kSelGreaterEqual.
    switch (op) {
    case kSelEqual: return x == y;
    case kSelNotEqual: return x != y;
    case kSelLess: return x < y;
    case kSelLessEqual: return x <= y;
    case kSelGreater: return x > y;
    default: return x >= y;
    }
}

bool compareNumbers(int32_t op, const SelectorNode* a, const SelectorNode* b) {
    // Two integers compare as int64 so large values stay exact: 9007199254740993 and
    // 9007199254740992 differ here but become equal as doubles. A mixed pair compares as doubles.
    if (a->token.type == kSelInteger && b->token.type == kSelInteger)
        return compare(op, a->token.integer, b->token.integer);
    return compare(op, asDouble(a), asDouble(b));
}

void replaceByBoolean(SelectorNodePtr& node, bool value) {
    // The position is read before the assignment frees the old node and its children, so a caller
    // must not use its left or right pointers afterwards.
    node = selMakeToken(value ? kSelTrue : kSelFalse, node->position);
}

SelectorNodePtr clone(const SelectorNode& node) {
    // Deep copy of the token, strings, flags and both subtrees, so the copy can be owned by a
    // second operation without sharing children.
    auto copy = std::make_unique<SelectorNode>();
    copy->kind = node.kind;
    copy->token = node.token;
    copy->strings = node.strings;
    copy->op = node.op;
    copy->negated = node.negated;
    copy->fromBetween = node.fromBetween;
    copy->position = node.position;
    if (node.left) copy->left = clone(*node.left);
    if (node.right) copy->right = clone(*node.right);
    return copy;
}

void checkEqual(SelectorNodePtr& node) {
    const SelectorNode* left = node->left.get();
    const SelectorNode* right = node->right.get();
    const int l = operandClass(left);
    const int r = operandClass(right);
    const int32_t at = node->position;
    bool fold = false;
    // The text, boolean and number branches return early and fold literal pairs, while the unknown
    // and arithmetic branches fall through to the check after the switch.
    switch (l) {
    case kClassUnknown:
        if (r == kClassNull) selectorFail(kInvalidComparison, at);
        break;
    case kClassText:
        if (r != kClassText && r != kClassUnknown) selectorFail(kInvalidComparison, at);
        fold = selIsToken(left, kSelString) && selIsToken(right, kSelString);
        // String equality is matched against the operator: 'a' = 'a' gives true == true, so TRUE;
        // 'a' <> 'a' gives true == false, so FALSE.
        if (fold) replaceByBoolean(node, (left->token.text == right->token.text) == (node->op == kSelEqual));
        return;
    case kClassArithmetic:
        // An arithmetic expression may be compared only with another numeric operand or an untyped
        // identifier.
        if (r == kClassText || r == kClassBoolean || r == kClassNull) selectorFail(kInvalidComparison, at);
        break;
    case kClassBoolean:
        if (r != kClassBoolean && r != kClassUnknown) selectorFail(kInvalidComparison, at);
        fold = isBooleanLiteral(left) && isBooleanLiteral(right);
        if (fold)
            replaceByBoolean(node, (left->token.type == right->token.type) == (node->op == kSelEqual));
        return;
    case kClassNumber:
        if (r == kClassText || r == kClassBoolean || r == kClassNull) selectorFail(kInvalidComparison, at);
        // compareNumbers also covers = and <>: 2 = 2.0 compares as doubles and folds to TRUE.
        if (isNumberLiteral(left) && isNumberLiteral(right)) replaceByBoolean(node, compareNumbers(node->op, left, right));
        return;
    default: selectorFail(kSelSyntaxError, at);
    }
    // Reached only from the unknown and arithmetic branches; a right side with no class, such as a
    // list, is a syntax error.
    if (r == 0) selectorFail(kSelSyntaxError, at);
}

void checkOrder(SelectorNodePtr& node) {
    const SelectorNode* left = node->left.get();
    const SelectorNode* right = node->right.get();
    const int l = operandClass(left);
    const int r = operandClass(right);
    const int32_t at = node->position;
    // Ordering applies only to numeric left sides; a text or boolean left side is refused whatever
    // the right side is.
    switch (l) {
    case kClassUnknown:
    case kClassArithmetic:
    case kClassNumber:
        if (r == kClassText || r == kClassBoolean || r == kClassNull) selectorFail(kInvalidComparison, at);
        if (r == 0) selectorFail(kSelSyntaxError, at);
        // Only two number literals are folded: 1 < 2.5 compares as doubles and becomes TRUE.
        if (l == kClassNumber && isNumberLiteral(left) && isNumberLiteral(right))
            replaceByBoolean(node, compareNumbers(node->op, left, right));
        return;
    case kClassText:
    case kClassBoolean: selectorFail(kInvalidComparison, at);
    default: selectorFail(kSelSyntaxError, at);
    }
}

// Integer folds that would overflow are left for the server to evaluate.
bool foldIntegers(int32_t op, int64_t x, int64_t y, int64_t* result) {
    // Each builtin stores the wrapped value and returns true on overflow, so the negation reports
    // success: INT64_MAX + 1 returns false and the node is kept.
    switch (op) {
    case kSelPlus: return !__builtin_add_overflow(x, y, result);
    case kSelMinus: return !__builtin_sub_overflow(x, y, result);
    case kSelMultiply: return !__builtin_mul_overflow(x, y, result);
    default:
        // The default branch is division, and INT64_MIN / -1 is the one quotient that does not fit
        // int64. A zero divisor does not reach this point, because checkArithmetic refuses a
        // literal zero divisor first.
        if (y == -1 && x == std::numeric_limits<int64_t>::min()) return false;
        *result = x / y;
        return true;
    }
}

void checkArithmetic(SelectorNodePtr& node) {
    const SelectorNode* left = node->left.get();
    const SelectorNode* right = node->right.get();
    const int l = operandClass(left);
    const int r = operandClass(right);
    const int32_t at = node->position;
    // A missing right operand marks a unary sign such as -x, which is checked but never folded.
    const bool unary = right == nullptr;
    const bool multiplicative = node->op == kSelMultiply || node->op == kSelDivide;
    // A NULL-class right side also describes a unary node, so it is refused only for * and /.
    if (l == kClassNull || (multiplicative && r == kClassNull))
        selectorFail("Arithmetic with NULL detected, selector is always false", at);
    if (l == kClassText || l == kClassBoolean || r == kClassText || r == kClassBoolean)
        selectorFail("Invalid arithmetic operation, selector is always false", at);
    if (l == 0 || r == 0) selectorFail(kSelSyntaxError, at);
    // A zero divisor, whether integer 0 or real 0.0, is refused even when the left side is not a
    // literal.
    if (node->op == kSelDivide && isNumberLiteral(right) && asDouble(right) == 0.0)
        selectorFail("Division by zero", at);
    // Only a binary operation on two number literals is folded; anything involving an identifier
    // or a sub-expression stays in the tree.
    if (unary || !isNumberLiteral(left) || !isNumberLiteral(right)) return;

    // Two integers fold in int64 and stay kSelInteger, with division truncating: 7 / 2 becomes 3.
    if (left->token.type == kSelInteger && right->token.type == kSelInteger) {
        int64_t result = 0;
        if (!foldIntegers(node->op, left->token.integer, right->token.integer, &result)) return;
        auto literal = selMakeToken(kSelInteger, at);
        literal->token.integer = result;
        node = std::move(literal);
        return;
    }
    // A mixed or real pair folds in double and yields kSelDouble: 1 + 2.5 becomes 3.5.
    const double x = asDouble(left);
    const double y = asDouble(right);
    double result = 0;
    switch (node->op) {
    case kSelPlus: result = x + y; break;
    case kSelMinus: result = x - y; break;
    case kSelMultiply: result = x * y; break;
    default: result = x / y; break;
    }
    auto literal = selMakeToken(kSelDouble, at);
    literal->token.real = result;
    node = std::move(literal);
}

void checkLogical(SelectorNodePtr& node) {
    SelectorNode* left = node->left.get();
    SelectorNode* right = node->right.get();
    // NOT folds only a literal operand, so NOT FALSE becomes TRUE; other operands are not
    // type-checked here.
    if (node->op == kSelNot) {
        if (isBooleanLiteral(left)) replaceByBoolean(node, left->token.type == kSelFalse);
        return;
    }
    const bool isAnd = node->op == kSelAnd;
    // For AND, FALSE decides the result and TRUE can be dropped; for OR it is the reverse.
    const int32_t absorbing = isAnd ? kSelFalse : kSelTrue;
    const int32_t neutral = isAnd ? kSelTrue : kSelFalse;
    // One absorbing literal settles the node: x AND FALSE becomes FALSE, and y OR TRUE becomes
    // TRUE.
    if (selIsToken(left, absorbing) || selIsToken(right, absorbing)) {
        replaceByBoolean(node, !isAnd);
        return;
    }
    // Two neutral literals give the neutral value itself: TRUE AND TRUE is TRUE, and FALSE OR
    // FALSE is FALSE.
    if (selIsToken(left, neutral) && selIsToken(right, neutral)) {
        replaceByBoolean(node, isAnd);
        return;
    }
    const int l = operandClass(left);
    const int r = operandClass(right);
    // Apart from the folds above, both sides must be boolean expressions or untyped identifiers.
    if ((l != kClassUnknown && l != kClassBoolean) || (r != kClassUnknown && r != kClassBoolean))
        selectorFail("Invalid logical operation", node->position);
    // A single neutral side is dropped and the node is replaced by the other side: TRUE AND x
    // becomes x. The kept child is moved out first because the assignment frees the parent.
    if (selIsToken(left, neutral)) {
        SelectorNodePtr keep = std::move(node->right);
        node = std::move(keep);
    } else if (selIsToken(right, neutral)) {
        SelectorNodePtr keep = std::move(node->left);
        node = std::move(keep);
    }
}

void checkIs(SelectorNodePtr& node) {
    const SelectorNode* left = node->left.get();
    // IS needs an identifier on the left; an identifier typed as number is refused, while text and
    // untyped identifiers pass.
    if (!selIsToken(left, kSelIdentifier) || left->token.identifierType == kSelIdentNumber)
        selectorFail("Invalid left side of IS operator", node->position);
}

// The right side of IN becomes the list of its strings.
void processInList(SelectorNode& node) {
    // The result is the List that checkIn then requires, so this step must run before checkIn.
    SelectorNode* right = node.right.get();
    if (right == nullptr) selectorFail(kSelSyntaxError, node.position);
    auto list = std::make_unique<SelectorNode>();
    list->kind = Kind::List;
    list->position = right->where();
    // A single string is accepted without parentheses and is moved into the list.
    if (selIsToken(right, kSelString)) {
        list->strings.push_back(std::move(right->token.text));
    } else if (right->kind == Kind::Group) {
        // A group must alternate string, comma, string: ('a', 'b') holds three items and yields a
        // and b. In ('a',) the comma is the last item and fails; an empty group yields an empty
        // list.
        for (size_t i = 0; i < right->items.size(); ++i) {
            const SelectorNode* item = right->items[i].get();
            const int32_t expected = i % 2 == 0 ? kSelString : kSelComma;
            if (!selIsToken(item, expected) || (i % 2 == 1 && i + 1 == right->items.size()))
                selectorFail(kSelSyntaxError, item->where());
            if (expected == kSelString) list->strings.push_back(item->token.text);
        }
    } else {
        selectorFail(kSelSyntaxError, right->where());
    }
    node.right = std::move(list);
}

void checkIn(SelectorNodePtr& node) {
    const int l = operandClass(node->left.get());
    // IN accepts only a text or untyped identifier on its left side.
    if (l != kClassUnknown && l != kClassText) selectorFail("Invalid left side of IN operator", node->position);
    if (node->right == nullptr || node->right->kind != Kind::List)
        selectorFail("Invalid right side of IN operator", node->position);
}

void checkLike(SelectorNodePtr& node) {
    const int l = operandClass(node->left.get());
    // Only the left side of LIKE is checked here; the right side is left as it is.
    if (l != kClassUnknown && l != kClassText) selectorFail("Invalid left side of LIKE operator", node->position);
}

void collapse(SelectorNodePtr& node);

// value [NOT] BETWEEN low AND high becomes (value >= low) AND (value <= high),
// or (value < low) OR (value > high).
void checkBetween(SelectorNodePtr& node) {
    const int32_t at = node->position;
    // collapse does not descend into BETWEEN, so the value and both bounds are collapsed here
    // before their classes are read.
    collapse(node->left);
    const int v = operandClass(node->left.get());
    if (v == kClassText || v == kClassBoolean || v == kClassNull || v == 0)
        selectorFail("Invalid logical operation", at);
    SelectorNode* range = node->right.get();
    // The two bounds must be the sides of an AND operation; any other right side is refused.
    if (range == nullptr || range->kind != Kind::Operation || range->op != kSelAnd)
        selectorFail("Invalid syntax of BETWEEN operation", at);
    collapse(range->left);
    collapse(range->right);
    // A NULL bound is refused too: no fold of it is right under three-valued logic.
    for (const SelectorNode* bound : {range->left.get(), range->right.get()}) {
        const int c = operandClass(bound);
        if (c != kClassUnknown && c != kClassArithmetic && c != kClassNumber)
            selectorFail("Invalid operand of BETWEEN operation", at);
    }
    const bool negated = node->negated;
    SelectorNodePtr value = std::move(node->left);
    // The value appears in both comparisons, and each operation owns its children, so it is cloned
    // rather than shared.
    SelectorNodePtr valueCopy = clone(*value);
    auto low = selMakeOperation(negated ? kSelLess : kSelGreaterEqual, at, std::move(value), std::move(range->left));
    auto high =
        selMakeOperation(negated ? kSelGreater : kSelLessEqual, at, std::move(valueCopy), std::move(range->right));
    low->fromBetween = true;
    high->fromBetween = true;
    // Each comparison is checked and may fold: 3 BETWEEN 1 AND 5 gives 3 >= 1 and 3 <= 5, both
    // TRUE, and checkLogical below folds TRUE AND TRUE to TRUE.
    checkOrder(low);
    checkOrder(high);
    auto joined = selMakeOperation(negated ? kSelOr : kSelAnd, at, std::move(low), std::move(high));
    joined->fromBetween = true;
    node = std::move(joined);
    checkLogical(node);
}

void collapse(SelectorNodePtr& node) {
    // Only operations are rewritten; tokens, lists and groups are left as they are.
    if (node == nullptr || node->kind != Kind::Operation) return;
    switch (node->op) {
    // BETWEEN and IN are handled before the recursion because their right sides are a range pair
    // and a string list, not ordinary operands.
    case kSelBetween: checkBetween(node); return;
    case kSelIn:
        processInList(*node);
        checkIn(node);
        return;
    default: break;
    }
    // Children are collapsed first, so the checks see folded operands: (1 + 2) = 3 first becomes 3
    // = 3, then TRUE.
    collapse(node->left);
    collapse(node->right);
    switch (node->op) {
    case kSelEqual:
    case kSelNotEqual: checkEqual(node); return;
    case kSelLess:
    case kSelLessEqual:
    case kSelGreater:
    case kSelGreaterEqual: checkOrder(node); return;
    case kSelPlus:
    case kSelMinus:
    case kSelMultiply:
    case kSelDivide: checkArithmetic(node); return;
    case kSelAnd:
    case kSelOr:
    case kSelNot: checkLogical(node); return;
    case kSelIs: checkIs(node); return;
    case kSelLike: checkLike(node); return;
    // Any other operator at this point is a syntax error.
    default: selectorFail(kSelSyntaxError, node->position);
    }
}

}  // namespace

void Selector_checkTree(SelectorNodePtr& tree) {
    // Collapses and checks the whole tree in place; problems are passed to selectorFail together
    // with a position.
    collapse(tree);
    // An operation at the root is kept as it is; only a lone token needs more handling.
    if (tree->kind != Kind::Token) return;
    const int32_t type = tree->token.type;
    if (type == kSelIdentifier) {
        const int32_t position = tree->token.position;
        // A bare identifier as the whole selector becomes identifier = TRUE.
        tree = selMakeOperation(kSelEqual, position, std::move(tree), selMakeToken(kSelTrue, position));
    } else if (type != kSelTrue && type != kSelFalse) {
        // Any other lone token, such as a number or a string, is not a condition and is refused.
        selectorFail(kSelSyntaxError, tree->token.position);
    }
}

}  // namespace vex
