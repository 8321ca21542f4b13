// Selector tokens: keywords, JMS header identifiers, numbers and string literals.
#include "selector/failure.h"
#include "selector/selector.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace vex {

namespace {

// Name, id and value type of each JMS header. Selector_findHeaderIdentifier matches these names
// exactly, so case counts.
constexpr std::array<SelectorHeaderIdentifier, 15> kHeaderIdentifiers{{
    {"JMSDeliveryMode", 1, kSelIdentText},
    {"JMSPriority", 2, kSelIdentNumber},
    {"JMSMessageID", 3, kSelIdentText},
    {"JMSTimestamp", 4, kSelIdentNumber},
    {"JMSCorrelationID", 5, kSelIdentText},
    {"JMSType", 6, kSelIdentText},
    {"JMSXUserID", 20, kSelIdentText},
    {"JMSXAppID", 21, kSelIdentText},
    {"JMSXDeliveryCount", 22, kSelIdentNumber},
    {"JMSXGroupID", 23, kSelIdentText},
    {"JMSXGroupSeq", 24, kSelIdentNumber},
    {"JMSXProducerTXID", 25, kSelIdentText},
    {"JMSXConsumerTXID", 26, kSelIdentText},
    {"JMSXRcvTimestamp", 27, kSelIdentNumber},
    {"JMSXState", 28, kSelIdentNumber},
}};

struct Keyword {
    const char* word;
    int32_t type;
};
// Keywords are matched case-insensitively. Their lengths run from 2 to 7, which is why keywordType
// rejects other lengths early.
constexpr std::array<Keyword, 11> kKeywords{{
    {"AND", kSelAnd},
    {"OR", kSelOr},
    {"NOT", kSelNot},
    {"NULL", kSelNull},
    {"TRUE", kSelTrue},
    {"FALSE", kSelFalse},
    {"IS", kSelIs},
    {"IN", kSelIn},
    {"BETWEEN", kSelBetween},
    {"LIKE", kSelLike},
    {"ESCAPE", kSelEscape},
}};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Words may begin with '$' or '_' as well as a letter, and may continue with digits.
bool isWordStart(char c) { return isLetter(c) || c == '$' || c == '_'; }
bool isWordPart(char c) { return isWordStart(c) || isDigit(c); }
// Converts ASCII only and does not depend on the locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Example: "between" matches BETWEEN through upper() and gives kSelBetween. A 0 result means the
// word is an identifier.
int32_t keywordType(std::string_view word) {
    if (word.size() < 2 || word.size() > 7) return 0;
    for (const Keyword& k : kKeywords) {
        if (std::strlen(k.word) != word.size()) continue;
        bool same = true;
        for (size_t i = 0; i < word.size() && same; ++i) same = upper(word[i]) == k.word[i];
        if (same) return k.type;
    }
    return 0;
}

// Expects a decimal or hex digit: 'f' or 'F' gives 15.
int digitValue(char c) {
    if (isDigit(c)) return c - '0';
    return upper(c) - 'A' + 10;
}

// Reads digits in `base` as a magnitude; false when it passes `limit`.
bool readMagnitude(std::string_view digits, unsigned base, uint64_t limit, uint64_t* out) {
    uint64_t value = 0;
    for (char c : digits) {
        const auto d = static_cast<uint64_t>(digitValue(c));
        if (value > (limit - d) / base) return false;
        value = value * base + d;
    }
    *out = value;
    return true;
}

// Doubles are read in the C locale whatever the application set.
double readDouble(const std::string& text) {
    // The C locale object is created once, on the first call, and kept for the whole process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, cLocale);
}

class Tokenizer {
public:
    Tokenizer(std::string_view text, std::vector<SelectorNodePtr>& tokens)
        : text_(text), tokens_(tokens) {}

    // The type of the previous token is passed along, so that a + or - can be told apart as a sign
    // or an operator.
    void run() {
        while (true) {
            while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
            if (pos_ >= text_.size()) return;
            const int32_t previous = tokens_.empty() ? 0 : tokens_.back()->token.type;
            nextToken(previous);
            // IN must be followed by a parenthesised list.
            if (previous == kSelIn && tokens_.back()->token.type != kSelOpenParen)
                selectorFail(kSelSyntaxError, tokens_.back()->token.position);
        }
    }

private:
    // Gives '\0' past the end, so a lookahead never reads beyond the text.
    char at(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    bool atEnd(size_t i) const { return i >= text_.size(); }

    // The returned reference stays valid after the vector grows, because the node sits in its own
    // heap allocation.
    VexaxSelectorToken& add(int32_t type, size_t position) {
        auto node = std::make_unique<SelectorNode>();
        node->token.type = type;
        node->token.position = static_cast<int32_t>(position);
        tokens_.push_back(std::move(node));
        return tokens_.back()->token;
    }

    void nextToken(int32_t previous) {
        const size_t start = pos_;
        const char c = text_[pos_];
        // A sign directly before a digit or '.' becomes part of the number unless an operand or
        // ')' comes just before it. So "a = -1" reads the integer -1, while "a -1" reads a, minus,
        // 1. A sign that ends the text fails.
        if (c == '+' || c == '-') {
            if (atEnd(pos_ + 1)) selectorFail(kSelSyntaxError, static_cast<int32_t>(pos_));
            const char next = at(pos_ + 1);
            const bool afterOperand = previous == kSelIdentifier || previous == kSelInteger ||
                                      previous == kSelDouble || previous == kSelCloseParen;
            if ((isDigit(next) || next == '.') && !afterOperand) {
                readNumber();
                return;
            }
            add(c == '+' ? kSelPlus : kSelMinus, start);
            ++pos_;
            return;
        }
        // A leading '.' also starts a number, as in ".5".
        if (isDigit(c) || c == '.') {
            readNumber();
            return;
        }
        if (c == '\'') {
            readStringLiteral();
            return;
        }
        switch (c) {
        case '(': add(kSelOpenParen, start); ++pos_; return;
        case ')': add(kSelCloseParen, start); ++pos_; return;
        case '*': add(kSelMultiply, start); ++pos_; return;
        case ',': add(kSelComma, start); ++pos_; return;
        case '/': add(kSelDivide, start); ++pos_; return;
        case '=': add(kSelEqual, start); ++pos_; return;
        // A '<' or '>' that ends the text fails. "<>" is the not-equal operator.
        case '<':
            if (atEnd(pos_ + 1)) selectorFail(kSelSyntaxError, static_cast<int32_t>(pos_));
            if (at(pos_ + 1) == '=') {
                add(kSelLessEqual, start);
                pos_ += 2;
            } else if (at(pos_ + 1) == '>') {
                add(kSelNotEqual, start);
                pos_ += 2;
            } else {
                add(kSelLess, start);
                ++pos_;
            }
            return;
        case '>':
            if (atEnd(pos_ + 1)) selectorFail(kSelSyntaxError, static_cast<int32_t>(pos_));
            if (at(pos_ + 1) == '=') {
                add(kSelGreaterEqual, start);
                pos_ += 2;
            } else {
                add(kSelGreater, start);
                ++pos_;
            }
            return;
        default: break;
        }
        if (isWordStart(c)) {
            readWord();
            return;
        }
        // Any other character, including '!', fails at its own offset.
        selectorFail(kSelSyntaxError, static_cast<int32_t>(pos_));
    }

    // Keywords are checked first, so a keyword can never be an identifier. Identifiers keep their
    // original case, and only exact JMS header names get an id and a type.
    void readWord() {
        const size_t start = pos_;
        while (!atEnd(pos_) && isWordPart(text_[pos_])) ++pos_;
        const std::string_view word = text_.substr(start, pos_ - start);
        if (const int32_t keyword = keywordType(word)) {
            add(keyword, start);
            return;
        }
        VexaxSelectorToken& token = add(kSelIdentifier, start);
        token.flags = kSelTokenHasValue;
        token.text = std::string(word);
        if (const SelectorHeaderIdentifier* header = Selector_findHeaderIdentifier(word)) {
            token.identifierType = header->type;
            token.identifierId = header->id;
        }
    }

    // The token includes any sign, and its position is that of the sign. Hex, octal and decimal
    // integers are read, as are doubles.
    void readNumber() {
        const size_t start = pos_;
        const auto fail = [start]() { selectorFail(kSelSyntaxError, static_cast<int32_t>(start)); };
        bool negative = false;
        if (text_[pos_] == '+' || text_[pos_] == '-') negative = text_[pos_++] == '-';

        bool isFloat = false;
        unsigned base = 10;
        std::string_view digits;
        size_t valueEnd = 0;
        // In "0x1F" the digits must follow at once. No digits, or a '.' after them, fails.
        if (at(pos_) == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
            base = 16;
            pos_ += 2;
            const size_t from = pos_;
            while (!atEnd(pos_) && isHexDigit(text_[pos_])) ++pos_;
            if (pos_ == from || at(pos_) == '.') fail();
            digits = text_.substr(from, pos_ - from);
            valueEnd = pos_;
        } else {
            const size_t intStart = pos_;
            while (!atEnd(pos_) && isDigit(text_[pos_])) ++pos_;
            const size_t intDigits = pos_ - intStart;
            digits = text_.substr(intStart, intDigits);
            // Two or more digits starting with '0' are read as octal: "017" is 15, while "08"
            // fails.
            if (intDigits >= 2 && digits[0] == '0') {
                base = 8;
                if (digits.find_first_of("89") != std::string_view::npos) fail();
                digits.remove_prefix(1);
            }
            size_t fracDigits = 0;
            if (at(pos_) == '.') {
                isFloat = true;
                ++pos_;
                const size_t fracStart = pos_;
                while (!atEnd(pos_) && isDigit(text_[pos_])) ++pos_;
                fracDigits = pos_ - fracStart;
            }
            // A lone "." or "-." has no digits at all and fails.
            if (intDigits == 0 && fracDigits == 0) fail();
            // An exponent needs at least one digit after its optional sign.
            if (at(pos_) == 'e' || at(pos_) == 'E') {
                isFloat = true;
                ++pos_;
                if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
                const size_t expStart = pos_;
                while (!atEnd(pos_) && isDigit(text_[pos_])) ++pos_;
                if (pos_ == expStart) fail();
            }
            valueEnd = pos_;
            // A trailing L or l is allowed only on a decimal integer. It lies outside valueEnd and
            // outside `digits`.
            if (!isFloat && base == 10 && (at(pos_) == 'L' || at(pos_) == 'l')) ++pos_;
        }
        // A number must be followed by the end of the text, a blank, or one of + - ) * / = < >.
        // Otherwise it fails at its start, e.g. "12abc".
        if (!atEnd(pos_) && !isBlank(text_[pos_]) && std::strchr("+-)*/=<>", text_[pos_]) == nullptr)
            fail();

        if (isFloat) {
            VexaxSelectorToken& token = add(kSelDouble, start);
            // The text parsed runs from the sign through the exponent and leaves out any L suffix.
            token.real = readDouble(std::string(text_.substr(start, valueEnd - start)));
            return;
        }
        // A literal must fit a signed 64-bit integer; the most negative one only with its sign.
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        uint64_t magnitude = 0;
        if (!readMagnitude(digits, base, limit, &magnitude)) fail();
        VexaxSelectorToken& token = add(kSelInteger, start);
        // The subtraction is unsigned, so a magnitude of 2^63 with the sign gives INT64_MIN
        // through modular conversion.
        token.integer = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }

    // A doubled quote inside the literal stands for one quote, so 'it''s' reads as it's. A literal
    // with no closing quote fails at its opening quote.
    void readStringLiteral() {
        const size_t start = pos_;
        std::string value;
        size_t i = pos_ + 1;
        while (true) {
            if (atEnd(i)) selectorFail("String literal not terminated", static_cast<int32_t>(start));
            if (text_[i] == '\'') {
                if (at(i + 1) == '\'') {
                    value.push_back('\'');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            value.push_back(text_[i++]);
        }
        pos_ = i;
        // After a string there may also be a comma, unlike after a number.
        if (!atEnd(pos_) && !isBlank(text_[pos_]) && std::strchr("+-)*/=<>,", text_[pos_]) == nullptr)
            selectorFail(kSelSyntaxError, static_cast<int32_t>(start));
        VexaxSelectorToken& token = add(kSelString, start);
        token.flags = kSelTokenHasValue;
        token.text = std::move(value);
    }

    std::string_view text_;
    std::vector<SelectorNodePtr>& tokens_;
    size_t pos_ = 0;
};

}  // namespace

// Names that do not start with "JMS" are rejected before the table scan. For a name shorter than
// three characters, substr gives a shorter view, which never compares equal.
const SelectorHeaderIdentifier* Selector_findHeaderIdentifier(std::string_view name) {
    if (name.substr(0, 3) != "JMS") return nullptr;
    for (const SelectorHeaderIdentifier& header : kHeaderIdentifiers)
        if (name == header.name) return &header;
    return nullptr;
}

// Blanks are trimmed from both ends, and every token position is measured in the trimmed text. A
// null or blank text gives a selector with no tokens and no error. On failure `out` is left null.
std::optional<Exception> Selector_create(const char* text, std::unique_ptr<Selector>& out) {
    auto selector = std::make_unique<Selector>();
    if (text != nullptr) {
        std::string_view view(text);
        while (!view.empty() && isBlank(view.front())) view.remove_prefix(1);
        while (!view.empty() && isBlank(view.back())) view.remove_suffix(1);
        selector->text = std::string(view);
    }
    try {
        // The tokenizer keeps a view of selector->text. That text lives in the heap Selector, so
        // it does not move while the tokenizer runs.
        Tokenizer(selector->text, selector->tokens).run();
    } catch (const SelectorFailure& failure) {
        out.reset();
        return selectorException(failure);
    }
    out = std::move(selector);
    return std::nullopt;
}

}  // namespace vex
