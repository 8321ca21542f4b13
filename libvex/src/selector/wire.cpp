// The selector's wire form ("selbytes"): a 4-byte length, then the root operand.
#include "message/stream.h"
#include "selector/failure.h"
#include "selector/selector.h"

#include <limits>

namespace vex {

namespace {

using Kind = SelectorNode::Kind;

// A type byte always comes first. An identifier always writes the kSelTokenHasValue flag, then its
// type and id, each cut to one byte, then its text. A string writes its own flags byte, then its
// text, then a two-byte escape index only when the escape flag is set. Numbers carry their value,
// and the literals null, true and false carry nothing more.
void writeToken(Stream& out, const VexaxSelectorToken& token) {
    switch (token.type) {
    case kSelIdentifier:
        out.writeByte(kSelIdentifier);
        out.writeByte(static_cast<int8_t>(kSelTokenHasValue));
        out.writeByte(static_cast<int8_t>(token.identifierType));
        out.writeByte(static_cast<int8_t>(token.identifierId));
        out.writeString(std::string_view(token.text));
        return;
    case kSelString:
        out.writeByte(kSelString);
        out.writeByte(static_cast<int8_t>(token.flags));
        out.writeString(std::string_view(token.text));
        if ((token.flags & kSelTokenEscape) != 0) {
            // The index travels in two bytes; a longer pattern cannot say where its escape is.
            if (token.escapeIndex < 0 || token.escapeIndex > 0xFFFF)
                selectorFail("Invalid value detected while serializing selector", token.position);
            // The cast goes through uint16_t so that indexes from 0x8000 to 0xFFFF keep their bit
            // pattern. For example, 40000 is stored as the int16_t -25536 in the same two bytes.
            out.writeShort(static_cast<int16_t>(static_cast<uint16_t>(token.escapeIndex)));
        }
        return;
    case kSelInteger:
        out.writeByte(kSelInteger);
        out.writeLong(token.integer);
        return;
    case kSelDouble:
        out.writeByte(kSelDouble);
        out.writeDouble(token.real);
        return;
    case kSelNull:
    case kSelTrue:
    case kSelFalse: out.writeByte(static_cast<int8_t>(token.type)); return;
    default: selectorFail("Invalid token type detected while serializing selector", token.position);
    }
}

// The tree is written in preorder. A null child writes kSelOperandAbsent, so an operation always
// has two operand slots, even when one of them is empty. An operation writes its tag, its op byte
// and a flags byte, then its left subtree and its right subtree. Tokens and lists share the value
// tag. A list then writes kSelList, its element count as a variable-length long and each string in
// order.
void writeOperand(Stream& out, const SelectorNode* node) {
    if (node == nullptr) {
        out.writeByte(kSelOperandAbsent);
        return;
    }
    switch (node->kind) {
    case Kind::Operation: {
        out.writeByte(kSelOperandOperation);
        out.writeByte(static_cast<int8_t>(node->op));
        // Two node booleans are packed into one byte: kSelOpNegated and kSelOpFromBetween.
        uint8_t flags = 0;
        if (node->negated) flags |= kSelOpNegated;
        if (node->fromBetween) flags |= kSelOpFromBetween;
        out.writeByte(static_cast<int8_t>(flags));
        writeOperand(out, node->left.get());
        writeOperand(out, node->right.get());
        return;
    }
    case Kind::Token:
        out.writeByte(kSelOperandValue);
        writeToken(out, node->token);
        return;
    case Kind::List:
        out.writeByte(kSelOperandValue);
        out.writeByte(kSelList);
        out.writeVarLong(static_cast<int64_t>(node->strings.size()));
        for (const std::string& text : node->strings) out.writeString(std::string_view(text));
        return;
    default: selectorFail("Invalid value detected while serializing selector", node->where());
    }
}

}  // namespace

// A selector with no tree gives an empty wire and no error. Four bytes are reserved first, the
// tree is written after them, and those bytes are then filled with the count of bytes that follow.
// A tree that writes 37 bytes therefore yields a 41-byte wire that starts with 37. The wire is
// filled only on success, so after an error it stays empty.
std::optional<Exception> Selector_getWire(const Selector& selector, std::vector<uint8_t>& wire) {
    wire.clear();
    if (!selector.tree) return std::nullopt;
    try {
        Stream out(256);
        const size_t lengthAt = out.reserve(4);
        writeOperand(out, selector.tree.get());
        const size_t written = out.size() - lengthAt - 4;
        // A tree that wrote no bytes, or more than fit in a signed 32-bit length, is reported as a
        // failure.
        if (written == 0 || written > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            return Exception{"Failed to serialize selector expression tree", 1};
        if (out.writeIntAt(lengthAt, static_cast<int32_t>(written)) != VEXA_OK)
            return Exception{"Failed to serialize selector expression tree", 1};
        wire.assign(out.data(), out.data() + out.size());
    } catch (const SelectorFailure& failure) {
        return selectorException(failure);
    }
    return std::nullopt;
}

// Parses the text, builds the tree, then serializes it. The first step that fails returns its
// error and leaves the wire empty.
std::optional<Exception> Selector_compile(const char* text, std::vector<uint8_t>& wire) {
    wire.clear();
    std::unique_ptr<Selector> selector;
    if (auto error = Selector_create(text, selector)) return error;
    if (auto error = Selector_buildTree(*selector)) return error;
    return Selector_getWire(*selector, wire);
}

}  // namespace vex
