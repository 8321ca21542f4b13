// Reads the selector wire form into a tree and evaluates it against messages.
#include "selector/evaluator.h"

#include "message/stream.h"
#include "selector/selector.h"

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace testserver {

// One node of the parsed tree. An Operation uses op, negated, left and right; each leaf uses only
// the field that matches its kind. The string on the right of a LIKE also carries the pattern
// compiled from it.
struct SelectorEvalNode {
    enum class Kind { Operation, Header, Property, String, Integer, Double, Null, True, False, List };
    Kind kind = Kind::Null;
    int op = 0;
    bool negated = false;
    HeaderField header = HeaderField::Priority;
    std::string text;  // property name or string literal (a LIKE pattern)
    // -1 when the string has no escape; otherwise it is a byte offset into text, and the character
    // there is the escape character.
    int escapeIndex = -1;
    std::vector<std::pair<int, char>> pattern;  // LIKE pattern, compiled when read
    int64_t integer = 0;
    double real = 0;
    std::vector<std::string> list;
    std::unique_ptr<SelectorEvalNode> left, right;
};

namespace {

using Node = SelectorEvalNode;
using NodePtr = std::unique_ptr<Node>;
using Value = SelectorValue;
using VK = SelectorValue::Kind;

// Declared here because WireReader::operation compiles LIKE patterns while reading, and the
// definition comes further down.
std::vector<std::pair<int, char>> compilePattern(const std::string& pattern, int escapeIndex);

struct HeaderName {
    std::string_view name;
    HeaderField field;
};
// An identifier whose name equals one of these exactly (case matters) reads a header field; any
// other name reads a message property.
constexpr HeaderName kHeaderNames[] = {
    {"JMSDeliveryMode", HeaderField::DeliveryMode}, {"JMSPriority", HeaderField::Priority},
    {"JMSMessageID", HeaderField::MessageID},       {"JMSTimestamp", HeaderField::Timestamp},
    {"JMSCorrelationID", HeaderField::CorrelationID}, {"JMSType", HeaderField::Type},
    {"JMSRedelivered", HeaderField::Redelivered},   {"JMSExpiration", HeaderField::Expiration},
};

// Thrown anywhere while reading and caught only in fromWire, which turns it into the error text;
// message always points to a string literal.
struct WireError {
    const char* message;
};

class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : in_(vex::Stream::parser(data, size)) {}

    // The wire starts with a length that must equal the bytes left after it; exactly one operand
    // must then fill those bytes. A length of 20 with 21 bytes following is refused before
    // anything is parsed.
    NodePtr read() {
        int32_t length = 0;
        if (in_.readInt(&length) != VEXA_OK) throw WireError{"selector wire shorter than its length"};
        if (length < 0 || static_cast<size_t>(length) != in_.remaining())
            throw WireError{"selector wire length does not match its size"};
        NodePtr root = operand(1);
        if (!root) throw WireError{"selector wire without an expression"};
        if (in_.remaining() != 0) throw WireError{"bytes after the selector expression"};
        // A bare list is legal only as the right operand of IN, which checkShape enforces below
        // the root.
        if (root->kind == Node::Kind::List) throw WireError{"list outside an IN operation"};
        return root;
    }

private:
    uint8_t byte() {
        uint8_t b = 0;
        if (in_.readUnsignedByte(&b) != VEXA_OK) throw WireError{"selector wire truncated"};
        return b;
    }

    std::string string() {
        std::string_view text;
        bool isNull = false;
        if (in_.readString(&text, &isNull) != VEXA_OK) throw WireError{"bad string in selector wire"};
        if (isNull) throw WireError{"null string in selector wire"};
        return std::string(text);
    }

    // depth is 1 for the root and grows by one for each nested operation, so recursion is bounded
    // by kSelectorMaxDepth. An absent operand comes back as null, and checkShape decides whether
    // that is allowed.
    NodePtr operand(int depth) {
        if (depth > vex::kSelectorMaxDepth) throw WireError{"selector wire nested too deeply"};
        switch (byte()) {
        case vex::kSelOperandAbsent: return nullptr;
        case vex::kSelOperandValue: return value();
        case vex::kSelOperandOperation: return operation(depth);
        default: throw WireError{"unknown operand kind in selector wire"};
        }
    }

    // Reads the operator byte and the flag byte, then the left and right operands in that order.
    // The shape is checked before the pattern is compiled, because compiling dereferences right
    // and needs it to be a string. The from-between flag is accepted but not kept.
    NodePtr operation(int depth) {
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Operation;
        node->op = byte();
        const uint8_t flags = byte();
        if ((flags & ~(vex::kSelOpNegated | vex::kSelOpFromBetween)) != 0)
            throw WireError{"unknown operation flags in selector wire"};
        node->negated = (flags & vex::kSelOpNegated) != 0;
        node->left = operand(depth + 1);
        node->right = operand(depth + 1);
        checkShape(*node);
        if (node->op == vex::kSelLike)
            node->right->pattern = compilePattern(node->right->text, node->right->escapeIndex);
        return node;
    }

    static bool isList(const NodePtr& n) { return n && n->kind == Node::Kind::List; }

    // Operands are where the evaluator expects them, so it never has to guess.
    static void checkShape(const Node& node) {
        const bool hasLeft = node.left != nullptr;
        const bool hasRight = node.right != nullptr;
        if (node.op != vex::kSelIn && (isList(node.left) || isList(node.right)))
            throw WireError{"list outside an IN operation"};
        // Only IS, IN and LIKE read negated during evaluation, so the flag is refused everywhere
        // else.
        if (node.negated && node.op != vex::kSelIs && node.op != vex::kSelIn && node.op != vex::kSelLike)
            throw WireError{"negated flag on an operation that has no negated form"};
        switch (node.op) {
        case vex::kSelEqual:
        case vex::kSelNotEqual:
        case vex::kSelLess:
        case vex::kSelLessEqual:
        case vex::kSelGreater:
        case vex::kSelGreaterEqual:
        case vex::kSelMultiply:
        case vex::kSelDivide:
        case vex::kSelAnd:
        case vex::kSelOr:
            if (!hasLeft || !hasRight) throw WireError{"missing operand in selector wire"};
            return;
        // Plus and minus may lack a right operand; the unary form is then chosen in eval by
        // testing node.right.
        case vex::kSelPlus:
        case vex::kSelMinus:
            if (!hasLeft) throw WireError{"missing operand in selector wire"};
            return;
        case vex::kSelNot:
            if (!hasLeft || hasRight) throw WireError{"NOT needs exactly one operand"};
            return;
        case vex::kSelIs:
            if (!hasLeft || !hasRight || node.right->kind != Node::Kind::Null)
                throw WireError{"IS needs an operand and NULL"};
            return;
        case vex::kSelIn:
            if (!hasLeft || !isList(node.right) || isList(node.left))
                throw WireError{"IN needs an operand and a list"};
            return;
        case vex::kSelLike:
            if (!hasLeft || !hasRight || node.right->kind != Node::Kind::String)
                throw WireError{"LIKE needs an operand and a pattern"};
            return;
        default: throw WireError{"unknown operator in selector wire"};
        }
    }

    // Builds a leaf from a type byte and its payload. Strings, longs, doubles and list counts that
    // cannot be read in full all end in a WireError.
    NodePtr value() {
        auto node = std::make_unique<Node>();
        const uint8_t type = byte();
        switch (type) {
        case vex::kSelIdentifier: {
            byte();  // flags
            byte();  // identifier type
            byte();  // header id: the name alone decides
            node->text = string();
            node->kind = Node::Kind::Property;
            // The loop does not stop at a match, but the names in the table are distinct, so at
            // most one header applies.
            for (const HeaderName& header : kHeaderNames) {
                if (header.name == node->text) {
                    node->kind = Node::Kind::Header;
                    node->header = header.field;
                }
            }
            return node;
        }
        case vex::kSelString: {
            const uint8_t flags = byte();
            node->kind = Node::Kind::String;
            node->text = string();
            // The escape index must fall inside the decoded text so that compilePattern can read
            // the escape character there.
            if ((flags & vex::kSelTokenEscape) != 0) {
                uint16_t index = 0;
                if (in_.readUnsignedShort(&index) != VEXA_OK) throw WireError{"selector wire truncated"};
                if (index >= node->text.size()) throw WireError{"escape index outside its pattern"};
                node->escapeIndex = index;
            }
            return node;
        }
        case vex::kSelInteger:
            node->kind = Node::Kind::Integer;
            if (in_.readLong(&node->integer) != VEXA_OK) throw WireError{"selector wire truncated"};
            return node;
        case vex::kSelDouble:
            node->kind = Node::Kind::Double;
            if (in_.readDouble(&node->real) != VEXA_OK) throw WireError{"selector wire truncated"};
            return node;
        case vex::kSelNull: node->kind = Node::Kind::Null; return node;
        case vex::kSelTrue: node->kind = Node::Kind::True; return node;
        case vex::kSelFalse: node->kind = Node::Kind::False; return node;
        case vex::kSelList: {
            int64_t count = 0;
            if (in_.readVarLong(&count) != VEXA_OK) throw WireError{"selector wire truncated"};
            // Each string takes at least one byte, which bounds the count before anything is reserved.
            if (count < 0 || static_cast<uint64_t>(count) > in_.remaining())
                throw WireError{"bad list count in selector wire"};
            node->kind = Node::Kind::List;
            node->list.reserve(static_cast<size_t>(count));
            for (int64_t i = 0; i < count; ++i) node->list.push_back(string());
            return node;
        }
        default: throw WireError{"unknown value type in selector wire"};
        }
    }

    vex::Stream in_;
};

// --- evaluation ---

bool isNumber(const Value& v) { return v.kind == VK::Integer || v.kind == VK::Double; }
double asDouble(const Value& v) { return v.kind == VK::Integer ? static_cast<double>(v.integer) : v.real; }

// Turns a three-valued result into a value: Unknown becomes null, so it travels through further
// operations like any other null.
Value truth(SelectorResult r) {
    if (r == SelectorResult::Unknown) return Value::null();
    return Value::of(r == SelectorResult::True);
}
// Anything that is not Boolean (a number, a string, null or Other) counts as Unknown; this is why
// a root that is not boolean never selects.
SelectorResult resultOf(const Value& v) {
    if (v.kind != VK::Boolean) return SelectorResult::Unknown;
    return v.boolean ? SelectorResult::True : SelectorResult::False;
}
SelectorResult negate(SelectorResult r) {
    if (r == SelectorResult::Unknown) return r;
    return r == SelectorResult::True ? SelectorResult::False : SelectorResult::True;
}

// Called only for <, <=, > and >=; the default branch stands for >=.
template <typename T>
bool ordered(int op, const T& x, const T& y) {
    switch (op) {
    case vex::kSelLess: return x < y;
    case vex::kSelLessEqual: return x <= y;
    case vex::kSelGreater: return x > y;
    default: return x >= y;
    }
}

// Null on either side gives Unknown. Two integers compare exactly, and a double on either side
// turns both into doubles. Strings and booleans support only = and <>. For example, 3 = 3.0 is
// True, '3' = 3 is False and 'a' < 'b' is False.
SelectorResult compare(int op, const Value& a, const Value& b) {
    if (a.kind == VK::Null || b.kind == VK::Null) return SelectorResult::Unknown;
    const bool equality = op == vex::kSelEqual || op == vex::kSelNotEqual;
    bool outcome = false;
    if (isNumber(a) && isNumber(b)) {
        const bool integers = a.kind == VK::Integer && b.kind == VK::Integer;
        if (equality) {
            outcome = integers ? a.integer == b.integer : asDouble(a) == asDouble(b);
        } else {
            outcome = integers ? ordered(op, a.integer, b.integer) : ordered(op, asDouble(a), asDouble(b));
            // Orderings return here, so the <> inversion further down never applies to them.
            return outcome ? SelectorResult::True : SelectorResult::False;
        }
    } else if (equality && a.kind == b.kind && (a.kind == VK::String || a.kind == VK::Boolean)) {
        outcome = a.kind == VK::String ? a.text == b.text : a.boolean == b.boolean;
    } else {
        // Unlike types (or an ordering of non-numbers) compare false, whatever the operator.
        return SelectorResult::False;
    }
    if (op == vex::kSelNotEqual) outcome = !outcome;
    return outcome ? SelectorResult::True : SelectorResult::False;
}

// Integer arithmetic that would overflow continues in double precision.
Value arithmetic(int op, const Value& a, const Value& b) {
    // An operand that is not a number (null, string, boolean or Other) makes the result null.
    if (!isNumber(a) || !isNumber(b)) return Value::null();
    if (a.kind == VK::Integer && b.kind == VK::Integer) {
        int64_t r = 0;
        switch (op) {
        case vex::kSelPlus:
            if (!__builtin_add_overflow(a.integer, b.integer, &r)) return Value::of(r);
            break;
        case vex::kSelMinus:
            if (!__builtin_sub_overflow(a.integer, b.integer, &r)) return Value::of(r);
            break;
        case vex::kSelMultiply:
            if (!__builtin_mul_overflow(a.integer, b.integer, &r)) return Value::of(r);
            break;
        default:
            // Integer division by zero yields null. Integer division truncates toward zero, so 7 /
            // -2 gives -3. Double division further down follows IEEE rules, so 1.0 / 0 gives
            // infinity.
            if (b.integer == 0) return Value::null();
            // INT64_MIN / -1 does not fit in int64, so it falls through to double division and
            // yields 9223372036854775808.0.
            if (!(b.integer == -1 && a.integer == std::numeric_limits<int64_t>::min()))
                return Value::of(a.integer / b.integer);
            break;
        }
    }
    const double x = asDouble(a);
    const double y = asDouble(b);
    switch (op) {
    case vex::kSelPlus: return Value::of(x + y);
    case vex::kSelMinus: return Value::of(x - y);
    case vex::kSelMultiply: return Value::of(x * y);
    default: return Value::of(x / y);
    }
}

Value unary(int op, const Value& a) {
    if (!isNumber(a)) return Value::null();
    if (op == vex::kSelPlus) return a;
    if (a.kind == VK::Double) return Value::of(-a.real);
    // Negating INT64_MIN would overflow, so the result becomes the double 2^63.
    if (a.integer == std::numeric_limits<int64_t>::min()) return Value::of(-static_cast<double>(a.integer));
    return Value::of(-a.integer);
}

// Length of the UTF-8 character at `i` (at least 1, never past the end).
size_t characterLength(std::string_view text, size_t i) {
    // Counts the lead byte plus any continuation bytes (10xxxxxx) after it; for example, é encoded
    // as C3 A9 gives 2. A stray continuation byte at i still advances by at least one byte.
    size_t n = 1;
    while (i + n < text.size() && (static_cast<uint8_t>(text[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// The kinds of step in a compiled pattern; the char in each pair matters only for literals.
enum LikeStep : int { kLikeLiteral, kLikeOne, kLikeAny };

// LIKE patterns: '%' any sequence, '_' one character, the escape character
// makes the next one literal (a trailing escape stands for itself).
std::vector<std::pair<int, char>> compilePattern(const std::string& pattern, int escapeIndex) {
    std::vector<std::pair<int, char>> steps;
    const bool hasEscape = escapeIndex >= 0;
    const char escape = hasEscape ? pattern[static_cast<size_t>(escapeIndex)] : '\0';
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // With the escape character \, the pattern a\%b compiles to the literals a, % and b. An
        // escape in last place fails the length test and falls through to the ordinary cases.
        if (hasEscape && c == escape && i + 1 < pattern.size())
            steps.emplace_back(kLikeLiteral, pattern[++i]);
        else if (c == '%')
            steps.emplace_back(kLikeAny, c);
        else if (c == '_')
            steps.emplace_back(kLikeOne, c);
        else
            steps.emplace_back(kLikeLiteral, c);
    }
    return steps;
}

// Wildcard matching with one backtracking point: linear in memory, no recursion.
bool like(std::string_view text, const std::vector<std::pair<int, char>>& steps) {
    // p walks the steps and t walks the text; starP and starT remember the last % and where it
    // began absorbing text. On a mismatch, the % takes one more character and matching restarts
    // after it. For 'ab' against %b: the % records starT=0, the literal b fails on 'a', so starT
    // becomes 1 and b matches.
    size_t p = 0, t = 0;
    size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        // -1 means the steps are used up while text remains, which only backtracking to an earlier
        // % can rescue.
        const int step = p < steps.size() ? steps[p].first : -1;
        if (step == kLikeOne) {
            // _ consumes one whole UTF-8 character, whereas a literal step compares a single byte.
            t += characterLength(text, t);
            ++p;
        } else if (step == kLikeLiteral && steps[p].second == text[t]) {
            ++t;
            ++p;
        } else if (step == kLikeAny) {
            starP = p++;
            starT = t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            starT += characterLength(text, starT);
            t = starT;
        } else {
            return false;
        }
    }
    while (p < steps.size() && steps[p].first == kLikeAny) ++p;
    return p == steps.size();
}

// Evaluates a tree against one message. It holds only a reference to the view, so it lives for a
// single evaluate call.
class Evaluator {
public:
    explicit Evaluator(const MessageView& message) : message_(message) {}

    Value eval(const Node& node) const {
        switch (node.kind) {
        case Node::Kind::Header: return header(node.header);
        case Node::Kind::Property: return message_.property(node.text);
        case Node::Kind::String: return Value::of(std::string_view(node.text));
        case Node::Kind::Integer: return Value::of(node.integer);
        case Node::Kind::Double: return Value::of(node.real);
        case Node::Kind::True: return Value::of(true);
        case Node::Kind::False: return Value::of(false);
        case Node::Kind::Null:
        // A list is read only through in(), which uses node.list directly; evaluated on its own,
        // it is null.
        case Node::Kind::List: return Value::null();
        case Node::Kind::Operation: break;
        }
        switch (node.op) {
        case vex::kSelAnd:
        case vex::kSelOr: {
            // FALSE decides an AND and TRUE an OR, even against unknown.
            const SelectorResult decisive = node.op == vex::kSelAnd ? SelectorResult::False : SelectorResult::True;
            // The right operand is not evaluated when the left one already decides. When neither
            // side decides, any Unknown makes the result null, so TRUE AND NULL is NULL while
            // FALSE AND NULL is FALSE.
            const SelectorResult l = resultOf(eval(*node.left));
            if (l == decisive) return truth(decisive);
            const SelectorResult r = resultOf(eval(*node.right));
            if (r == decisive) return truth(decisive);
            if (l == SelectorResult::Unknown || r == SelectorResult::Unknown) return Value::null();
            return truth(negate(decisive));
        }
        case vex::kSelNot: return truth(negate(resultOf(eval(*node.left))));
        case vex::kSelIs: {
            // IS NULL never yields Unknown; negated turns it into IS NOT NULL.
            const bool isNull = eval(*node.left).kind == VK::Null;
            return Value::of(isNull != node.negated);
        }
        case vex::kSelIn: return truth(in(node));
        case vex::kSelLike: return truth(likeOp(node));
        case vex::kSelPlus:
        case vex::kSelMinus:
            // A missing right operand marks the unary form that checkShape let through.
            if (!node.right) return unary(node.op, eval(*node.left));
            return arithmetic(node.op, eval(*node.left), eval(*node.right));
        case vex::kSelMultiply:
        case vex::kSelDivide: return arithmetic(node.op, eval(*node.left), eval(*node.right));
        default: return truth(compare(node.op, eval(*node.left), eval(*node.right)));
        }
    }

private:
    // Delivery mode codes are turned into their names, so a selector can compare the header with
    // strings such as 'PERSISTENT'; a code not listed here becomes null.
    Value header(HeaderField field) const {
        Value v = message_.header(field);
        if (field == HeaderField::DeliveryMode && v.kind == VK::Integer) {
            switch (v.integer) {
            case 1: return Value::of(std::string_view("NON_PERSISTENT"));
            case 2: return Value::of(std::string_view("PERSISTENT"));
            case 22: return Value::of(std::string_view("RELIABLE"));
            default: return Value::null();
            }
        }
        return v;
    }

    // A null operand gives Unknown for both IN and NOT IN. A non-string gives False for both,
    // because negated is applied only on the string path.
    SelectorResult in(const Node& node) const {
        const Value v = eval(*node.left);
        if (v.kind == VK::Null) return SelectorResult::Unknown;
        if (v.kind != VK::String) return SelectorResult::False;
        bool found = false;
        for (const std::string& item : node.right->list) found = found || item == v.text;
        return found != node.negated ? SelectorResult::True : SelectorResult::False;
    }

    // Follows the same null and non-string rules as in(); matching uses the pattern compiled when
    // the wire was read.
    SelectorResult likeOp(const Node& node) const {
        const Value v = eval(*node.left);
        if (v.kind == VK::Null) return SelectorResult::Unknown;
        if (v.kind != VK::String) return SelectorResult::False;
        const bool matched = like(v.text, node.right->pattern);
        return matched != node.negated ? SelectorResult::True : SelectorResult::False;
    }

    const MessageView& message_;
};

}  // namespace

CompiledSelector::CompiledSelector(std::unique_ptr<SelectorEvalNode> root) : root_(std::move(root)) {}
// The special members are defined here, where SelectorEvalNode is complete, because unique_ptr's
// deleter needs the full type.
CompiledSelector::CompiledSelector(CompiledSelector&&) noexcept = default;
CompiledSelector& CompiledSelector::operator=(CompiledSelector&&) noexcept = default;
CompiledSelector::~CompiledSelector() = default;

// Null data is reported like any other malformed wire; the error text is written only when a
// pointer is given.
std::optional<CompiledSelector> CompiledSelector::fromWire(const uint8_t* data, size_t size, std::string* error) {
    try {
        if (data == nullptr) throw WireError{"no selector wire"};
        return CompiledSelector(WireReader(data, size).read());
    } catch (const WireError& failure) {
        if (error != nullptr) *error = failure.message;
        return std::nullopt;
    }
}

// root_ is null after a move, so evaluate may only be called on a selector that has not been moved
// from.
SelectorResult CompiledSelector::evaluate(const MessageView& message) const {
    return resultOf(Evaluator(message).eval(*root_));
}

}  // namespace testserver
