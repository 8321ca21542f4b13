// A message as the broker keeps it: the fields routing needs, decoded once
// from the producer's frame, and the frame's pieces from which each delivery
// is assembled without decoding the properties or the body again.
#pragma once

#include "selector/message_view.h"
#include "vexa/msg.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexts {

struct StoredMessage {
    // The pieces of text a message keeps, as `keep` takes them.
    struct Texts {
        std::string_view destWire, optional, tail;
        std::optional<std::string_view> messageId, correlationId, type;
    };

    uint8_t kind = 6;  // body type 1..6
    int priority = 4;
    int deliveryMode = 2;
    int64_t originSession = 0;  // the producer's session (field 4)
    int destType = 0;           // 0 none, 1 queue, 2 topic
    std::string destName;
    int64_t expiration = 0;
    int64_t timestamp = 0;
    int replyToType = 0;
    std::string replyToName;
    int64_t flags = 0;  // header flags (tag 63)
    bool compressed = false;
    // Views into one buffer of the message for all of them (set by `keep`):
    std::string_view destWire;  // the destination as encoded in the headers
    std::string_view optional;  // the tagged header fields, delivery count left out
    std::string_view tail;      // the properties and body sections as sent
    std::optional<std::string_view> messageId, correlationId, type;
    int64_t bodySize = 0;  // uncompressed body bytes
    uint64_t seq = 0;      // the sequence id deliveries carry
    uint64_t order = 0;    // arrival order within a priority
    int64_t conid = 0;     // the sending connection (no-local)
    std::string user;      // the sender's login user ("JMSXUserID" unless the sender hides it)
    bool internal = false; // made by the server itself (admin replies): not client traffic

    // Decoded by the library on first use (selectors, admin); guarded by the broker lock.
    vexaMsg decoded = nullptr;

    StoredMessage() = default;
    StoredMessage(const StoredMessage&) = delete;
    StoredMessage& operator=(const StoredMessage&) = delete;
    ~StoredMessage();

    // Copies the texts into the message's own buffer (one block) and points
    // the views above at them.
    void keep(const Texts& t);

    bool expired(int64_t nowMillis) const { return expiration > 0 && expiration <= nowMillis; }
    // The frame with delivery count 0, no consumer list and no sequence id.
    std::vector<uint8_t> frame() const;
    // The library's decoding of that frame, made once; null when it cannot be read.
    vexaMsg message();

    // A message whose memory, and that of its texts, comes from the pool of
    // held messages.
    static std::shared_ptr<StoredMessage> make();

private:
    char* bytes_ = nullptr;  // from the pool
    size_t size_ = 0;
};

// Parses a producer's data frame (header included); null with a reason when malformed.
std::shared_ptr<StoredMessage> parseStored(const uint8_t* frame, size_t size, std::string* why);

// Encodes a message the server makes itself (admin replies) and keeps it as
// `parseStored` would have read that frame back; null when it cannot be written.
std::shared_ptr<StoredMessage> storeOwnMessage(vexaMsg message);

// Header flags.
inline constexpr int64_t kFlagPreserveUndelivered = 1;  // expired or undeliverable: keep on "$sys.undelivered"
inline constexpr int64_t kFlagDisableSender = 2;        // the sender's identity is not disclosed
inline constexpr int64_t kFlagTrace = 4;                // log the message's way through the server
inline constexpr int64_t kFlagTraceBody = 8;            // ... with its body
inline constexpr int64_t kFlagXaSend = 16;              // sent inside an XA transaction

// Appends one delivery frame: the message with its delivery count, bound to
// `sessid`, for the consumers listed, with the sequence id `seq`.
void appendDelivery(std::vector<uint8_t>& out, const StoredMessage& m, int32_t requestId, int64_t sessid,
                    int deliveryCount, const int64_t* consumers, size_t consumerCount, uint64_t seq);

// The selector's view of a stored message.
class StoredView : public testserver::MessageView {
public:
    StoredView(StoredMessage& m, int deliveryCount) : m_(m), count_(deliveryCount) {}
    testserver::SelectorValue header(testserver::HeaderField field) const override;
    testserver::SelectorValue property(std::string_view name) const override;

private:
    StoredMessage& m_;
    int count_;
};

int64_t nowMillis();

}  // namespace vexts
