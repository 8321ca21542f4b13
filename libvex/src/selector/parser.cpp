// Selector parser: parentheses into groups, IS / IN / LIKE into operations,
// then the token lists split by precedence into the operation tree.
#include "selector/failure.h"
#include "selector/selector.h"

namespace vex {

// Checks and folds the parsed tree (check.cpp).
void Selector_checkTree(SelectorNodePtr& tree);

namespace {

using Items = std::vector<SelectorNodePtr>;
using Kind = SelectorNode::Kind;

// The parser's own recursion (groups inside groups) stays within the tree limit.
constexpr int kMaxParseDepth = kSelectorMaxDepth - 1;

// Gives 0 for groups and operations, so callers can compare any node against a token code without
// checking its kind first; no token type uses the code 0.
int32_t tokenType(const SelectorNodePtr& node) {
    return node->kind == Kind::Token ? node->token.type : 0;
}

bool isComparison(int32_t type) {
    return type == kSelEqual || type == kSelNotEqual || type == kSelLess || type == kSelLessEqual ||
           type == kSelGreater || type == kSelGreaterEqual;
}

// These are the leaves that may stand alone as an operand. Operators, parentheses, commas and
// keywords such as AND or IS are not among them.
bool isOperandToken(int32_t type) {
    return type == kSelIdentifier || type == kSelString || type == kSelInteger || type == kSelDouble ||
           type == kSelNull || type == kSelTrue || type == kSelFalse;
}

// Replaces every parenthesised run by its group (or its only token) and drops
// empty pairs; the tokens end up nested as the parentheses were.
void processParenthesis(Items& tokens) {
    // The first pass only checks balance and depth. The second pass can then pop its stacks
    // without checking whether they are empty.
    std::vector<int32_t> open;
    int32_t firstUnbalanced = -1;
    for (const SelectorNodePtr& node : tokens) {
        const int32_t type = node->token.type;
        if (type == kSelOpenParen) {
            open.push_back(node->token.position);
            // The check runs as each opening parenthesis is pushed. The kMaxParseDepth-th nested
            // '(' already fails, which keeps the groups within the tree depth limit.
            if (open.size() >= static_cast<size_t>(kMaxParseDepth))
                selectorFail(kSelSyntaxError, node->token.position);
        } else if (type == kSelCloseParen) {
            // A stray ')' is recorded only the first time, and its error is raised after the
            // missing-')' check. A text with both faults therefore reports the missing closing
            // parenthesis.
            if (!open.empty())
                open.pop_back();
            else if (firstUnbalanced < 0)
                firstUnbalanced = node->token.position;
        }
    }
    // The outermost unclosed parenthesis is the one reported, because the stack front holds the
    // earliest open position.
    if (!open.empty()) selectorFail("Missing closing parenthesis", open.front());
    if (firstUnbalanced >= 0) selectorFail("Unbalanced closing parenthesis", firstUnbalanced);

    // Each open parenthesis adds one item list, and the bottom list is the top level. A ')' pops
    // the innermost list and hands its contents to the enclosing list.
    std::vector<Items> levels(1);
    std::vector<int32_t> openedAt;
    for (SelectorNodePtr& node : tokens) {
        const int32_t type = node->token.type;
        if (type == kSelOpenParen) {
            openedAt.push_back(node->token.position);
            levels.emplace_back();
        } else if (type == kSelCloseParen) {
            Items inner = std::move(levels.back());
            levels.pop_back();
            const int32_t position = openedAt.back();
            openedAt.pop_back();
            // "(a)" gives back the single node a, with no group around it. "()" adds nothing at
            // all, and longer runs become a Group node placed at the '(' position.
            if (inner.size() == 1) {
                levels.back().push_back(std::move(inner.front()));
            } else if (!inner.empty()) {
                auto group = std::make_unique<SelectorNode>();
                group->kind = Kind::Group;
                group->position = position;
                group->token.type = kSelGroup;
                group->token.position = position;
                group->items = std::move(inner);
                levels.back().push_back(std::move(group));
            }
        } else {
            levels.back().push_back(std::move(node));
        }
    }
    tokens = std::move(levels.front());
    // A selector wrapped whole in one pair of parentheses, e.g. "(a = 1 AND b = 2)", is unwrapped
    // so the top level holds the tokens directly.
    if (tokens.size() == 1 && tokens.front()->kind == Kind::Group) {
        Items inner = std::move(tokens.front()->items);
        tokens = std::move(inner);
    }
}

// The index is signed so that a check at i - 1 for i = 0 gives -1 and fails instead of wrapping.
bool isIdentifier(const Items& items, long index) {
    return index >= 0 && index < static_cast<long>(items.size()) && tokenType(items[index]) == kSelIdentifier;
}

// Replaces items [from, to] by `node`.
void replaceRun(Items& items, size_t from, size_t to, SelectorNodePtr node) {
    // The new node takes slot `from`, and the rest of the run, (from, to], is erased. The run
    // therefore shrinks to one item.
    items[from] = std::move(node);
    items.erase(items.begin() + static_cast<long>(from) + 1, items.begin() + static_cast<long>(to) + 1);
}

// identifier IS [NOT] NULL, identifier [NOT] IN (list), identifier [NOT] LIKE
// pattern [ESCAPE char] become operations, in this group and every group below it.
void processVector(Items& items) {
    // Items are rewritten in place. After a replacement, i is set back to the new operation's slot
    // so that ++i resumes just after it.
    for (size_t i = 0; i < items.size(); ++i) {
        const int32_t type = tokenType(items[i]);
        const int32_t position = type != 0 ? items[i]->token.position : 0;
        const auto index = static_cast<long>(i);
        // Example: [a, IS, NOT, NULL] with i = 1 gives j = 3. Items 0 to 3 become one IS node with
        // negated set, and i goes back to 0.
        if (type == kSelIs) {
            constexpr const char* kIllegal = "Invalid selector syntax: illegal IS operation";
            size_t j = i + 1;
            bool negated = false;
            if (j < items.size() && tokenType(items[j]) == kSelNot) {
                negated = true;
                ++j;
            }
            // isIdentifier(index - 1) also ensures i >= 1 before items[i - 1] is moved out.
            if (!isIdentifier(items, index - 1) || j >= items.size() || tokenType(items[j]) != kSelNull)
                selectorFail(kIllegal, position);
            auto op = selMakeOperation(kSelIs, position, std::move(items[i - 1]), std::move(items[j]), negated);
            replaceRun(items, i - 1, j, std::move(op));
            i -= 1;
        } else if (type == kSelIn || type == kSelLike) {
            // A NOT just before IN or LIKE belongs to it, so the left operand sits two places
            // back. Example: [a, NOT, IN, group] gives leftIndex 0 and end 3.
            const bool negated = i >= 1 && tokenType(items[i - 1]) == kSelNot;
            const long leftIndex = index - (negated ? 2 : 1);
            size_t end = i + 1;
            if (type == kSelIn) {
                // A one-element list such as "('x')" has already collapsed to its single token, so
                // a lone operand token is accepted as the list. The tokenizer has already required
                // '(' after IN.
                const bool listFollows =
                    end < items.size() &&
                    (items[end]->kind == Kind::Group ||
                     (items[end]->kind == Kind::Token && isOperandToken(tokenType(items[end]))));
                if (!isIdentifier(items, leftIndex) || !listFollows)
                    selectorFail("Invalid selector syntax: illegal IN operation", position);
            } else {
                if (!isIdentifier(items, leftIndex) || end >= items.size() || tokenType(items[end]) != kSelString)
                    selectorFail("Invalid selector syntax: illegal LIKE operation", position);
                // ESCAPE must be followed by a one-character string. When that character occurs in
                // the pattern, the pattern is flagged and escapeIndex records its first offset,
                // e.g. 'a!_%' ESCAPE '!' gives 1. ESCAPE and its string are then erased, so `end`
                // still points at the pattern.
                if (end + 1 < items.size() && tokenType(items[end + 1]) == kSelEscape) {
                    const int32_t escapeAt = items[end + 1]->token.position;
                    if (end + 2 >= items.size() || tokenType(items[end + 2]) != kSelString)
                        selectorFail("Invalid selector syntax: missing escape character", escapeAt);
                    const std::string& escape = items[end + 2]->token.text;
                    if (escape.size() != 1)
                        selectorFail("Invalid selector syntax: escape character must be a literal string of length 1",
                                     items[end + 2]->token.position);
                    VexaxSelectorToken& pattern = items[end]->token;
                    const size_t found = pattern.text.find(escape[0]);
                    if (found != std::string::npos) {
                        pattern.flags |= kSelTokenEscape;
                        pattern.escapeIndex = static_cast<int32_t>(found);
                    }
                    items.erase(items.begin() + static_cast<long>(end) + 1,
                                items.begin() + static_cast<long>(end) + 3);
                }
            }
            auto op = selMakeOperation(type, position, std::move(items[static_cast<size_t>(leftIndex)]),
                                       std::move(items[end]), negated);
            replaceRun(items, static_cast<size_t>(leftIndex), end, std::move(op));
            // The operation now sits at leftIndex, so scanning restarts just past it.
            i = static_cast<size_t>(leftIndex);
        }
    }
    // Groups still standing as items are rewritten too. Groups already moved into an IN operation
    // are not revisited.
    for (SelectorNodePtr& node : items)
        if (node->kind == Kind::Group) processVector(node->items);
}

// Splits token lists into the operation tree, loosest operators first.
class Splitter {
public:
    // Tries each operator from the loosest binding to the tightest. The first match splits the
    // range, and both halves recurse one level deeper. Splitting at the first OR makes "a OR b OR
    // c" into a OR (b OR c).
    SelectorNodePtr full(Items& items, size_t b, size_t e, int depth) {
        enter(items, b, e, depth);
        for (size_t i = b; i < e; ++i)
            if (tokenType(items[i]) == kSelOr) return binary(items, b, i, e, depth, true);

        // An AND that comes after a BETWEEN, with no AND in between, separates that BETWEEN's
        // bounds. In "x BETWEEN 1 AND 5 AND y = 2", the first AND is skipped and the tree splits
        // at the second.
        int32_t nearest = 0;  // the last BETWEEN or AND seen
        for (size_t i = b; i < e; ++i) {
            const int32_t type = tokenType(items[i]);
            if (type == kSelBetween) nearest = kSelBetween;
            if (type != kSelAnd) continue;
            if (nearest != kSelBetween) return binary(items, b, i, e, depth, true);
            nearest = kSelAnd;
        }

        // NOT binds looser than comparisons but only as a prefix of the whole range, which by now
        // has no OR or top-level AND. A lone NOT fails.
        if (tokenType(items[b]) == kSelNot) {
            if (e - b == 1) selectorFail(kSelSyntaxError, items[b]->token.position);
            const int32_t position = items[b]->token.position;
            return selMakeOperation(kSelNot, position, full(items, b + 1, e, depth + 1), nullptr);
        }

        // At most one comparison is allowed per range, so "a = b = c" fails at the second '='. The
        // sides of a comparison are parsed only as arithmetic.
        for (size_t i = b; i < e; ++i) {
            if (!isComparison(tokenType(items[i]))) continue;
            for (size_t j = i + 1; j < e; ++j)
                if (isComparison(tokenType(items[j]))) selectorFail(kSelSyntaxError, items[j]->token.position);
            return binary(items, b, i, e, depth, false);
        }

        // The value on the left, before BETWEEN or before NOT BETWEEN, is parsed as arithmetic.
        // The bounds "1 AND 5" go through full, whose AND split builds the range node.
        for (size_t i = b; i < e; ++i) {
            if (tokenType(items[i]) != kSelBetween) continue;
            const int32_t position = items[i]->token.position;
            const bool negated = i > b && tokenType(items[i - 1]) == kSelNot;
            const size_t valueEnd = negated ? i - 1 : i;
            if (valueEnd == b || i + 1 == e) selectorFail(kSelSyntaxError, position);
            auto value = arithmetic(items, b, valueEnd, depth + 1);
            auto range = full(items, i + 1, e, depth + 1);
            return selMakeOperation(kSelBetween, position, std::move(value), std::move(range), negated);
        }
        return arithmetic(items, b, e, depth);
    }

    // Scans from the right for the last + or -, which makes the operators left-associative: "a - b
    // - c" gives (a - b) - c. A sign that follows * or / belongs to the right operand, so "a * -
    // b" splits at '*' and the '-' then becomes unary.
    SelectorNodePtr arithmetic(Items& items, size_t b, size_t e, int depth) {
        enter(items, b, e, depth);
        for (size_t i = e; i-- > b;) {
            const int32_t type = tokenType(items[i]);
            if (type != kSelPlus && type != kSelMinus) continue;
            if (i > b && (tokenType(items[i - 1]) == kSelMultiply || tokenType(items[i - 1]) == kSelDivide))
                continue;
            if (i + 1 == e) selectorFail(kSelSyntaxError, items[i]->token.position);
            // A leading sign becomes a unary operation with no right operand.
            if (i == b)
                return selMakeOperation(type, items[i]->token.position, arithmetic(items, b + 1, e, depth + 1),
                                        nullptr);
            return binary(items, b, i, e, depth, false);
        }
        for (size_t i = e; i-- > b;) {
            const int32_t type = tokenType(items[i]);
            if (type == kSelMultiply || type == kSelDivide) return binary(items, b, i, e, depth, false);
        }
        // Whatever is left must be exactly one operand. "a b" fails at the position of a.
        if (e - b != 1) selectorFail(kSelSyntaxError, items[b]->where());
        return operand(items[b], depth);
    }

private:
    // Depth counts the recursion through full and arithmetic, starting at 1 for the root. Going
    // past kMaxParseDepth fails at the first item of the range.
    static void enter(const Items& items, size_t b, size_t e, int depth) {
        // Every caller hands over a non-empty range; the check keeps a slip from reading past it.
        if (b >= e || e > items.size()) selectorFail(kSelSyntaxError, 0);
        if (depth > kMaxParseDepth) selectorFail(kSelSyntaxError, items[b]->where());
    }

    // Splits at operator `i`: logical operands split fully, others arithmetically.
    SelectorNodePtr binary(Items& items, size_t b, size_t i, size_t e, int depth, bool logical) {
        const int32_t position = items[i]->token.position;
        if (i == b || i + 1 == e) selectorFail(kSelSyntaxError, position);
        const int32_t op = items[i]->token.type;
        SelectorNodePtr left = logical ? full(items, b, i, depth + 1) : arithmetic(items, b, i, depth + 1);
        SelectorNodePtr right = logical ? full(items, i + 1, e, depth + 1) : arithmetic(items, i + 1, e, depth + 1);
        return selMakeOperation(op, position, std::move(left), std::move(right));
    }

    // A group is parsed again from scratch at the same depth. Operations built by processVector
    // and operand tokens are moved out as they are, and any other token fails.
    SelectorNodePtr operand(SelectorNodePtr& item, int depth) {
        if (item->kind == Kind::Group) return full(item->items, 0, item->items.size(), depth);
        if (item->kind == Kind::Token && !isOperandToken(item->token.type))
            selectorFail(kSelSyntaxError, item->token.position);
        return std::move(item);
    }
};

}  // namespace

// Tokens that are nested, rewritten and split are moved into the tree. A text with no tokens, or
// with only "()", returns no error and leaves the tree null.
std::optional<Exception> Selector_buildTree(Selector& selector) {
    try {
        Items& tokens = selector.tokens;
        processParenthesis(tokens);
        if (tokens.empty()) return std::nullopt;
        processVector(tokens);
        SelectorNodePtr tree;
        // A lone identifier such as "flag" becomes flag = TRUE, and a lone TRUE or FALSE is the
        // tree itself. Any other single token, e.g. 5 or 'x', fails. A single IS, IN or LIKE
        // operation goes through the Splitter.
        if (tokens.size() == 1 && tokens.front()->kind == Kind::Token) {
            SelectorNodePtr& only = tokens.front();
            const int32_t type = only->token.type;
            if (type == kSelIdentifier) {
                const int32_t position = only->token.position;
                tree = selMakeOperation(kSelEqual, position, std::move(only), selMakeToken(kSelTrue, position));
            } else if (type == kSelTrue || type == kSelFalse) {
                tree = std::move(only);
            } else {
                selectorFail(kSelSyntaxError, only->token.position);
            }
        } else {
            tree = Splitter().full(tokens, 0, tokens.size(), 1);
        }
        // The token list now holds only emptied pointers, because their nodes were moved into the
        // tree.
        tokens.clear();
        Selector_checkTree(tree);
        selector.tree = std::move(tree);
    } catch (const SelectorFailure& failure) {
        selector.tokens.clear();
        selector.tree.reset();
        return selectorException(failure);
    }
    return std::nullopt;
}

// The codes follow the header comment: kSelGroup (22) for an operation root, TRUE or FALSE for a
// folded selector, and 0 when there is no tree or some other root.
int Selector_getSelectorExpressionType(const Selector& selector) {
    const SelectorNode* tree = selector.tree.get();
    if (tree == nullptr) return 0;
    if (tree->kind == Kind::Operation) return kSelGroup;
    if (selIsToken(tree, kSelTrue)) return kSelTrue;
    if (selIsToken(tree, kSelFalse)) return kSelFalse;
    return 0;
}

}  // namespace vex
