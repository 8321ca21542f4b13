/*
 * Keeps data messages in broker form: parseStored reads a received frame, checks its lengths,
 * copies the headers the broker needs into fields, and keeps the destination, tagged-field and
 * properties/body bytes as they were sent, less any delivery count. storeOwnMessage does the same
 * for a message built in this process, taking fast offsets when its layout is known and using
 * parseStored otherwise. keep copies all kept texts into one pooled block that the message owns
 * and the destructor gives back. appendDelivery rebuilds a frame from those pieces with a new
 * session, delivery count, consumer list and sequence. message() decodes a frame once and caches
 * it, and StoredView answers selector queries from the fields, falling back to that cached decode
 * for other properties.
 */
#include "stored.h"

#include "block_pool.h"

#include "message/message.h"
#include "message/stream.h"
#include "wire.h"

#include <chrono>
#include <cstring>

namespace vexts {

namespace {

// Tag bytes of the tagged header fields as they appear inside the headers section.
constexpr uint8_t kTagTimestamp = 50, kTagReplyTo = 52, kTagType = 53, kTagMessageId = 54,
                  kTagCorrelationId = 55, kTagCompressed = 61, kTagFlags = 63, kTagDeliveryCount = 64,
                  kTagEncoding = 65;

// A null string on the wire gives an absent value, which differs from empty text; the view points
// into the stream's bytes.
bool readOptionalText(vex::Stream& s, std::optional<std::string_view>& out) {
    std::string_view text;
    bool isNull;
    if (s.readString(&text, &isNull) != VEXA_OK) return false;
    if (isNull)
        out.reset();
    else
        out.emplace(text);
    return true;
}

// Small encodings appended to a frame under construction.
void putVarLong(std::vector<uint8_t>& out, int64_t v) {
    // A scratch stream for each thread, cleared on every call, so encoding a number reuses its
    // buffer.
    thread_local vex::Stream s(16);
    s.clear();
    s.writeVarLong(v);
    out.insert(out.end(), s.data(), s.data() + s.size());
}

void putTypedLong(std::vector<uint8_t>& out, int64_t v) {
    thread_local vex::Stream s(16);
    s.clear();
    s.writeTypedLong(v);
    out.insert(out.end(), s.data(), s.data() + s.size());
}

}  // namespace

int64_t nowMillis() {
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

StoredMessage::~StoredMessage() {
    // Frees the cached decode, if any, and gives the text block back to the pool.
    if (decoded) vexaMsg_Destroy(decoded);
    pool::give(bytes_, size_);
}

std::shared_ptr<StoredMessage> StoredMessage::make() {
    // Allocated through the pool allocator, control block and object together.
    return std::allocate_shared<StoredMessage>(pool::Allocator<StoredMessage>());
}

void StoredMessage::keep(const Texts& t) {
    // Example: destWire 5, optional 10, tail 20 and messageId "abc" give a total of 38, and
    // messageId's view starts at offset 35 of the block.
    size_t total = t.destWire.size() + t.optional.size() + t.tail.size();
    for (const auto* text : {&t.messageId, &t.correlationId, &t.type})
        if (*text) total += (*text)->size();
    char* buffer = total > 0 ? static_cast<char*>(pool::take(total)) : nullptr;
    char* at = buffer;
    auto put = [&at](std::string_view from) {
        // The copy is skipped for empty texts because at may be null when the total is zero.
        if (!from.empty()) std::memcpy(at, from.data(), from.size());
        std::string_view kept(at, from.size());
        at += from.size();
        return kept;
    };
    auto putOptional = [&put](const std::optional<std::string_view>& from) {
        // An absent text stays absent, while a present empty one becomes a present empty view.
        return from ? std::optional<std::string_view>(put(*from)) : std::nullopt;
    };
    destWire = put(t.destWire);
    optional = put(t.optional);
    tail = put(t.tail);
    messageId = putOptional(t.messageId);
    correlationId = putOptional(t.correlationId);
    type = putOptional(t.type);
    // The old block is given back only after the copy, so texts that point into it can be passed
    // in.
    pool::give(bytes_, size_);
    bytes_ = buffer;
    size_ = total;
}

std::shared_ptr<StoredMessage> parseStored(const uint8_t* frame, size_t size, std::string* why) {
    auto fail = [&](const char* reason) -> std::shared_ptr<StoredMessage> {
        if (why) *why = reason;
        return nullptr;
    };
    auto text = [frame](size_t at, size_t n) { return std::string_view(reinterpret_cast<const char*>(frame) + at, n); };
    // Byte 0 holds the 4-byte frame length, which must match size, and at least 16 bytes must
    // exist before the fixed offsets are read.
    if (size < 16 || wire::getU32(frame) != size) return fail("bad frame length");
    uint8_t kind = frame[8];
    // Only kinds 1 to 6 count as data messages here.
    if (kind < 1 || kind > 6) return fail("not a data message");
    if (frame[13] != wire::kTagHeaders) return fail("data message without headers");
    // The headers length is two bytes, high byte first: 0x01 0x20 gives 288, so the headers run
    // from byte 16 through byte 303.
    size_t h = (size_t{frame[14]} << 8) | frame[15];
    size_t hstart = 16;
    // Written as a subtraction, which cannot overflow because size is at least 16.
    if (h > size - hstart) return fail("headers pass the frame end");
    auto m = StoredMessage::make();
    m->kind = kind;
    StoredMessage::Texts texts;

    vex::Stream s = vex::Stream::parser(frame + hstart, h);
    int8_t priority, mode;
    uint8_t count;
    size_t destStart;
    int destType;
    // Names are read into a reused buffer and copied, so that a short one
    // stays inside its string.
    thread_local std::string name;
    if (s.readByte(&priority) != VEXA_OK || s.readByte(&mode) != VEXA_OK || s.readUnsignedByte(&count) != VEXA_OK ||
        s.readVarLong(&m->originSession) != VEXA_OK)
        return fail("corrupted message headers");
    destStart = s.position();
    if (s.readDestination(&destType, &name) != VEXA_OK) return fail("corrupted destination");
    m->destName.assign(name);
    m->destType = destType;
    // The destination is kept as its raw wire bytes, so a delivery copies it without encoding it
    // again.
    texts.destWire = text(hstart + destStart, s.position() - destStart);
    if (s.readVarLong(&m->expiration) != VEXA_OK) return fail("corrupted message headers");
    // Priority is clamped to the range 0 to 9: -3 becomes 0 and 12 becomes 9.
    m->priority = priority < 0 ? 0 : priority > 9 ? 9 : priority;
    m->deliveryMode = mode;
    // The tagged fields are kept as sent, less a delivery count: one piece
    // of the frame unless a count has to be cut out.
    size_t optionalStart = s.position();
    bool cut = false;
    // Reused for each thread; texts.optional may point into it only until keep copies it, before
    // this call returns.
    thread_local std::string pieces;
    while (s.remaining() > 0) {
        size_t fieldStart = s.position();
        uint8_t tag;
        (void)s.readUnsignedByte(&tag);
        bool ok = true;
        switch (tag) {
        case kTagType: ok = readOptionalText(s, texts.type); break;
        case kTagMessageId: ok = readOptionalText(s, texts.messageId); break;
        case kTagCorrelationId: ok = readOptionalText(s, texts.correlationId); break;
        case kTagEncoding: {
            std::optional<std::string_view> ignored;
            ok = readOptionalText(s, ignored);
            break;
        }
        case kTagCompressed: {
            uint8_t b = 0;
            ok = s.readUnsignedByte(&b) == VEXA_OK;
            m->compressed = b == 1;
            break;
        }
        case kTagTimestamp: ok = s.readLong(&m->timestamp) == VEXA_OK; break;
        case kTagReplyTo: ok = s.readDestination(&m->replyToType, &m->replyToName) == VEXA_OK; break;
        case kTagFlags:
        case kTagDeliveryCount: {
            int64_t v;
            ok = s.readTypedLong(&v) == VEXA_OK;
            if (tag == kTagFlags) m->flags = v;
            break;
        }
        // Unknown tags are skipped as whole objects, and they stay in the kept bytes.
        default: ok = vex::_vexaStream_skipObject(s) == VEXA_OK; break;
        }
        if (!ok) return fail("corrupted message headers");
        // The count a producer might send is the broker's to set.
        if (tag == kTagDeliveryCount && !cut) {
            cut = true;
            // From the first count onward, the fields are copied piece by piece: the fields A,
            // count, B become A followed by B, and every later count is dropped as well.
            pieces.assign(text(hstart + optionalStart, fieldStart - optionalStart));
        } else if (tag != kTagDeliveryCount && cut) {
            pieces.append(text(hstart + fieldStart, s.position() - fieldStart));
        }
    }
    // Without a count, the tagged fields are one view of the frame itself.
    texts.optional = cut ? std::string_view(pieces) : text(hstart + optionalStart, h - optionalStart);

    // The properties and body sections are kept as sent: one piece of the
    // frame, from the first to the last of them, when nothing else lies between.
    size_t pos = hstart + h;
    size_t tailStart = 0, tailEnd = 0;
    bool tailWhole = true;
    thread_local std::string tailPieces;
    tailPieces.clear();
    while (pos < size) {
        uint8_t tag = frame[pos++];
        size_t left = size - pos;
        // A property or body section takes a tag byte, a 4-byte length and its contents, 5 + n
        // bytes in all.
        if (tag == wire::kTagProps || tag == wire::kTagBody) {
            if (left < 4) return fail("truncated section");
            size_t n = wire::getU32(frame + pos);
            if (n > left - 4) return fail("section passes the frame end");
            size_t at = pos - 1;
            // tailStart equal to tailEnd means no section has been seen yet, since each section
            // adds at least 5 bytes.
            if (tailStart == tailEnd) {
                tailStart = at;
            } else if (tailEnd != at && tailWhole) {
                tailWhole = false;
                tailPieces.assign(text(tailStart, tailEnd - tailStart));
            }
            if (!tailWhole) tailPieces.append(text(at, 5 + n));
            tailEnd = at + 5 + n;
            if (tag == wire::kTagBody) {
                m->bodySize = static_cast<int64_t>(n);
                if (m->compressed && n > 0) {
                    vex::Stream b = vex::Stream::parser(frame + pos + 4, n);
                    int64_t u;
                    // For a compressed body, its leading varlong is taken as the size when it
                    // reads and is not negative; otherwise the body's length stays.
                    if (b.readVarLong(&u) == VEXA_OK && u >= 0) m->bodySize = u;
                }
            }
            pos += 4 + n;
        } else if (tag == wire::kTagDelivery) {
            if (left < 2) return fail("truncated section");
            size_t n = (size_t{frame[pos]} << 8) | frame[pos + 1];
            if (n > left - 2) return fail("section passes the frame end");
            pos += 2 + n;
        } else {
            vex::Stream t = vex::Stream::parser(frame + pos, left);
            int64_t n;
            if (t.readVarLong(&n) != VEXA_OK) return fail("bad section length");
            pos += t.position();
            // For a sequence section the varlong is the value itself, and -1 means no contents, so
            // nothing further is skipped in either case.
            if (tag == wire::kTagSequence || n == -1) continue;
            if (n < 0 || static_cast<uint64_t>(n) > size - pos) return fail("section passes the frame end");
            pos += static_cast<size_t>(n);
        }
    }
    texts.tail = tailWhole ? text(tailStart, tailEnd - tailStart) : std::string_view(tailPieces);
    // keep copies everything out of the frame and the thread buffers, so the message does not
    // depend on either afterwards.
    m->keep(texts);
    return m;
}

namespace {

std::optional<std::string_view> textOf(const __vexaMsg::Text& t) {
    // A null pointer means absent; otherwise the view runs up to the terminating zero.
    return t.ptr ? std::optional<std::string_view>(t.ptr) : std::nullopt;
}

}  // namespace

std::shared_ptr<StoredMessage> storeOwnMessage(vexaMsg message) {
    vex::Stream s(256);
    // Null when the message cannot be written.
    if (vex::_vexaMsg_write(message, s) != VEXA_OK) return nullptr;
    // A message of a session may be compressed and names its session; one
    // without a destination or headers has another layout: read those back.
    if (message->session || message->bodyType >= 7 || !message->destination ||
        (message->destination->type != 1 && message->destination->type != 2) || message->bodyCompressed)
        return parseStored(s.data(), s.size(), nullptr);
    // The writer's layout: frame header and kind, the headers (priority, mode,
    // redelivered, origin session 0, destination, expiration, tagged fields),
    // then the properties and body sections.
    const uint8_t* frame = s.data();
    auto m = StoredMessage::make();
    m->kind = frame[8];
    // The headers start at 16, and priority, mode and the redelivered flag take 3 bytes; the
    // origin session 0 takes 1 byte, so the destination starts at byte 20.
    constexpr size_t kDestAt = 16 + 3 + 1;
    size_t headersEnd = 16 + message->headerSize;
    size_t destEnd = kDestAt + vex::_vexaStream_getDestinationWireSize(message->destination->name);
    // Example: a destination whose wire size is 10 ends at 30; an expiration that takes 1 byte
    // puts the tagged fields at 31.
    size_t optionalAt = destEnd + vex::_vexa_GetVarLongSize(message->expiration);
    // When these offsets do not fit the sizes actually written, the frame is parsed the slow way.
    if (optionalAt > headersEnd || headersEnd > s.size()) return parseStored(s.data(), s.size(), nullptr);
    int8_t priority = static_cast<int8_t>(message->priority);
    m->priority = priority < 0 ? 0 : priority > 9 ? 9 : priority;
    m->deliveryMode = static_cast<int8_t>(message->deliveryMode);
    m->destType = message->destination->type;
    m->destName = message->destination->name;
    m->expiration = message->expiration;
    m->timestamp = message->timestamp;
    if (message->replyTo) {
        m->replyToType = message->replyTo->type;
        m->replyToName = message->replyTo->name;
    }
    m->flags = vex::_vexaMsg_headerFlags(message);
    auto text = [frame](size_t from, size_t to) {
        return std::string_view(reinterpret_cast<const char*>(frame) + from, to - from);
    };
    StoredMessage::Texts texts;
    texts.destWire = text(kDestAt, destEnd);
    texts.optional = text(optionalAt, headersEnd);
    // Everything after the headers, which is the properties and body sections.
    texts.tail = text(headersEnd, s.size());
    // The identifiers are taken from the message object, not cut from the frame.
    texts.messageId = textOf(message->messageId);
    texts.correlationId = textOf(message->correlationId);
    texts.type = textOf(message->type);
    m->keep(texts);
    m->bodySize = message->bodySize;
    return m;
}

void appendDelivery(std::vector<uint8_t>& out, const StoredMessage& m, int32_t requestId, int64_t sessid,
                    int deliveryCount, const int64_t* consumers, size_t consumerCount, uint64_t seq) {
    size_t start = out.size();
    // Placeholder for the frame header; the length and magic are filled in last, once the size is
    // known.
    out.resize(start + wire::kHeaderSize);
    out.push_back(m.kind);
    wire::appendU32(out, static_cast<uint32_t>(requestId));
    out.push_back(wire::kTagHeaders);
    // Two-byte slot for the headers length, filled once the headers are complete.
    size_t slot = out.size();
    out.resize(slot + 2);
    out.push_back(static_cast<uint8_t>(m.priority));
    out.push_back(static_cast<uint8_t>(m.deliveryMode));
    // The redelivered flag is set exactly when the delivery count is positive.
    out.push_back(deliveryCount > 0 ? 1 : 0);
    putVarLong(out, sessid);
    out.insert(out.end(), m.destWire.begin(), m.destWire.end());
    putVarLong(out, m.expiration);
    out.insert(out.end(), m.optional.begin(), m.optional.end());
    if (deliveryCount > 0) {
        // Same tag as kTagDeliveryCount: the count that parseStored cut out is written here by the
        // broker.
        out.push_back(64);
        putTypedLong(out, deliveryCount);
    }
    size_t h = out.size() - slot - 2;
    out[slot] = static_cast<uint8_t>(h >> 8);
    // High byte first: headers of 300 bytes give 0x01 then 0x2C.
    out[slot + 1] = static_cast<uint8_t>(h);
    out.insert(out.end(), m.tail.begin(), m.tail.end());
    if (consumerCount > 0) {
        out.push_back(wire::kTagDelivery);
        size_t listSlot = out.size();
        out.resize(listSlot + 2);
        // The list holds the consumer count, then each id as a varlong; its own 2-byte length is
        // filled afterwards.
        putVarLong(out, static_cast<int64_t>(consumerCount));
        for (size_t i = 0; i < consumerCount; ++i) putVarLong(out, consumers[i]);
        size_t n = out.size() - listSlot - 2;
        out[listSlot] = static_cast<uint8_t>(n >> 8);
        out[listSlot + 1] = static_cast<uint8_t>(n);
    }
    if (seq > 0) {
        out.push_back(wire::kTagSequence);
        putVarLong(out, static_cast<int64_t>(seq));
    }
    // The length counts the whole frame, its header included.
    wire::putU32(out.data() + start, static_cast<uint32_t>(out.size() - start));
    std::memcpy(out.data() + start + 4, wire::kMagic, 4);
}

std::vector<uint8_t> StoredMessage::frame() const {
    std::vector<uint8_t> out;
    out.reserve(64 + optional.size() + tail.size() + destWire.size());
    // A plain frame: request 0, the origin session, no delivery count, no consumer list and no
    // sequence.
    appendDelivery(out, *this, 0, originSession, 0, nullptr, 0, 0);
    return out;
}

vexaMsg StoredMessage::message() {
    // The decode is done once and kept in decoded, which the destructor frees; a failed decode is
    // not cached, so the next call tries again.
    if (decoded) return decoded;
    std::vector<uint8_t> bytes = frame();
    vexaMsg m = nullptr;
    if (vex::_vexaMsg_createWithBytes(&m, bytes.data(), bytes.size()) != VEXA_OK) return nullptr;
    decoded = m;
    return decoded;
}

// ---- selector view ----

using testserver::HeaderField;
using testserver::SelectorValue;

namespace {
SelectorValue textOrNull(const std::optional<std::string_view>& t) {
    return t ? SelectorValue::of(*t) : SelectorValue::null();
}
}  // namespace

SelectorValue StoredView::header(HeaderField field) const {
    switch (field) {
    case HeaderField::DeliveryMode: return SelectorValue::of(int64_t{m_.deliveryMode});
    case HeaderField::Priority: return SelectorValue::of(int64_t{m_.priority});
    case HeaderField::MessageID: return textOrNull(m_.messageId);
    case HeaderField::Timestamp: return SelectorValue::of(m_.timestamp);
    case HeaderField::CorrelationID: return textOrNull(m_.correlationId);
    case HeaderField::Type: return textOrNull(m_.type);
    // Redelivered is true when at least one earlier delivery was made.
    case HeaderField::Redelivered: return SelectorValue::of(count_ > 0);
    case HeaderField::Expiration: return SelectorValue::of(m_.expiration);
    }
    // Reached only for values outside the listed fields.
    return SelectorValue::null();
}

SelectorValue StoredView::property(std::string_view name) const {
    // The properties the provider sets: the count of delivery attempts, this
    // one included, and the sender's login name unless the sender hides it.
    if (name == "JMSXDeliveryCount") return SelectorValue::of(int64_t{count_} + 1);
    if (name == "JMSXUserID" && (m_.flags & kFlagDisableSender) == 0 && !m_.user.empty())
        return SelectorValue::of(std::string_view(m_.user));
    // Any other name needs the full decode, which message() caches on the first use.
    vexaMsg m = m_.message();
    // The properties are lifted before m->props is read.
    if (!m || vex::_liftProperties(m) != VEXA_OK || !m->props) return SelectorValue::null();
    const vex::Field* f = m->props->find(name);
    if (!f) return SelectorValue::null();
    switch (f->type) {
    case vex::kFieldBoolean: return SelectorValue::of(f->num.b != 0);
    case vex::kFieldByte: return SelectorValue::of(int64_t{f->num.i8});
    case vex::kFieldShort: return SelectorValue::of(int64_t{f->num.s});
    case vex::kFieldInt: return SelectorValue::of(int64_t{f->num.i});
    case vex::kFieldLong:
    case vex::kFieldVarLong: return SelectorValue::of(int64_t{f->num.l});
    case vex::kFieldFloat: return SelectorValue::of(double{f->num.f});
    case vex::kFieldDouble: return SelectorValue::of(f->num.d);
    case vex::kFieldString:
        // The stored size includes a terminating byte, so one fewer byte is viewed; size 0 gives
        // empty text.
        return f->data ? SelectorValue::of(std::string_view(f->text(), f->size ? f->size - 1 : 0))
                       : SelectorValue::null();
    case vex::kFieldNull: return SelectorValue::null();
    // Any other property type is neither null nor a value a selector can compare.
    default: return SelectorValue::other();
    }
}

}  // namespace vexts
