// Selector evaluation on the server side. The selector arrives only in its wire
// form ("selbytes"): it is read once into a tree and then evaluated for each
// message with JMS semantics and three-valued logic.
#pragma once

#include "selector/message_view.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace testserver {

enum class SelectorResult { False, True, Unknown };

struct SelectorEvalNode;

class CompiledSelector {
public:
    // Reads a wire form; on a malformed one returns nothing and, when asked, says why.
    static std::optional<CompiledSelector> fromWire(const uint8_t* data, size_t size, std::string* error = nullptr);

    CompiledSelector(CompiledSelector&&) noexcept;
    CompiledSelector& operator=(CompiledSelector&&) noexcept;
    ~CompiledSelector();

    // Unknown when a NULL decides the outcome or the tree is not boolean.
    SelectorResult evaluate(const MessageView& message) const;
    // Only TRUE selects.
    bool matches(const MessageView& message) const { return evaluate(message) == SelectorResult::True; }

private:
    explicit CompiledSelector(std::unique_ptr<SelectorEvalNode> root);
    std::unique_ptr<SelectorEvalNode> root_;
};

}  // namespace testserver
