// Test helpers: the checked tree as a compact S-expression, and byte vectors
// spelled out by hand.
#pragma once

#include "selector/selector.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace seltest {

inline const char* opName(int32_t op) {
    switch (op) {
    case vex::kSelEqual: return "=";
    case vex::kSelNotEqual: return "<>";
    case vex::kSelLess: return "<";
    case vex::kSelLessEqual: return "<=";
    case vex::kSelGreater: return ">";
    case vex::kSelGreaterEqual: return ">=";
    case vex::kSelPlus: return "+";
    case vex::kSelMinus: return "-";
    case vex::kSelMultiply: return "*";
    case vex::kSelDivide: return "/";
    case vex::kSelAnd: return "AND";
    case vex::kSelOr: return "OR";
    case vex::kSelNot: return "NOT";
    case vex::kSelIs: return "IS";
    case vex::kSelIn: return "IN";
    case vex::kSelLike: return "LIKE";
    case vex::kSelBetween: return "BETWEEN";
    default: return "?";
    }
}

// (op[!b] left right): ! marks negated, b made from a BETWEEN; integers bare,
// doubles with a d suffix, strings quoted, header identifiers with #id.
inline std::string print(const vex::SelectorNode* node) {
    if (node == nullptr) return "-";
    using Kind = vex::SelectorNode::Kind;
    if (node->kind == Kind::List) {
        std::string out = "[";
        for (size_t i = 0; i < node->strings.size(); ++i) out += (i ? "," : "") + ("'" + node->strings[i] + "'");
        return out + "]";
    }
    if (node->kind == Kind::Operation) {
        std::string out = "(";
        out += opName(node->op);
        if (node->negated) out += "!";
        if (node->fromBetween) out += "b";
        out += " " + print(node->left.get());
        if (node->right) out += " " + print(node->right.get());
        return out + ")";
    }
    const vex::VexaxSelectorToken& t = node->token;
    char buffer[64];
    switch (t.type) {
    case vex::kSelIdentifier: return t.identifierId ? t.text + "#" + std::to_string(t.identifierId) : t.text;
    case vex::kSelString:
        return "'" + t.text + "'" + (t.escapeIndex >= 0 ? "@" + std::to_string(t.escapeIndex) : "");
    case vex::kSelInteger: return std::to_string(t.integer);
    case vex::kSelDouble: std::snprintf(buffer, sizeof buffer, "%gd", t.real); return buffer;
    case vex::kSelNull: return "NULL";
    case vex::kSelTrue: return "TRUE";
    case vex::kSelFalse: return "FALSE";
    default: return "<token " + std::to_string(t.type) + ">";
    }
}

// Outcome of a whole selector: the printed tree, "none" without one, or "error: text".
inline std::string outcome(const char* text) {
    std::unique_ptr<vex::Selector> selector;
    if (auto error = vex::Selector_create(text, selector)) return "error: " + error->message;
    if (auto error = vex::Selector_buildTree(*selector)) return "error: " + error->message;
    if (!selector->tree) return "none";
    return print(selector->tree.get());
}

using Piece = std::variant<std::vector<uint8_t>, std::string_view>;
// Concatenates byte runs and raw ASCII runs (no length, no NUL added).
inline std::vector<uint8_t> bytes(std::initializer_list<Piece> pieces) {
    std::vector<uint8_t> out;
    for (const Piece& piece : pieces) {
        if (const auto* run = std::get_if<std::vector<uint8_t>>(&piece)) {
            out.insert(out.end(), run->begin(), run->end());
        } else {
            const std::string_view text = std::get<std::string_view>(piece);
            out.insert(out.end(), text.begin(), text.end());
        }
    }
    return out;
}

}  // namespace seltest
