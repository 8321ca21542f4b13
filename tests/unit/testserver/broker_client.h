// A raw client speaking the messaging requests: sessions, producers,
// consumers, sends (frames written by the library's message encoder) and
// deliveries read back frame by frame.
#pragma once

#include "raw_client.h"

#include "message/message.h"
#include "message/stream.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vexts::test {

// One delivery as read from the wire.
struct Delivery {
    // The whole frame as it was read.
    std::vector<uint8_t> raw;
    // Byte 8 of the frame, which is 1 to 6 for a delivery.
    int kind = 0;
    int32_t requestId = 0;
    std::vector<int64_t> consumers;  // tag 25
    uint64_t seq = 0;                // tag 26
    // First read from the header tag, then replaced by the priority from the library's decoding.
    int priority = 0;
    int deliveryCount = 0;  // tag 64 (0 when absent)
    bool redelivered = false;
    std::string text;                 // text body
    std::string messageId;
    int64_t sessid = 0;               // header field 4
    // Owned by the BrokerClient: queued deliveries are destroyed with it, and those handed out by
    // next() are kept in held_ until then, so copies of a Delivery share the pointer and must not
    // destroy it.
    vexaMsg msg = nullptr;            // the library's decoding
};

// What a test sends.
struct Outgoing {
    std::string dest = "q";
    int destType = 1;
    std::string text = "hello";
    int priority = 4;
    int deliveryMode = 2;
    int64_t expiration = 0;
    int64_t sessid = 0;
    std::string messageId;
    std::string replyTo;  // a queue
    std::vector<std::pair<std::string, int32_t>> intProps;
    std::vector<std::pair<std::string, std::string>> stringProps;
    bool compress = false;
    bool preserveUndelivered = false;
    std::vector<std::string> boolProps;  // boolean properties set to true
    std::string type, correlationId;
    int64_t timestamp = 0;
};

// Builds a text message through the library, serializes it with the library's writer, then patches
// the frame: the request ID at byte 9, and the session byte when that case applies.
inline std::vector<uint8_t> encodeMessage(const Outgoing& o, int32_t requestId = 0) {
    vexaMsg m = nullptr;
    vexaTextMsg_Create(&m);
    vexaTextMsg_SetText(m, o.text.c_str());
    vexaMsg_SetPriority(m, o.priority);
    vexaMsg_SetDeliveryMode(m, o.deliveryMode);
    vexaMsg_SetExpiration(m, o.expiration);
    if (!o.messageId.empty()) vexaMsg_SetMessageID(m, o.messageId.c_str());
    if (!o.type.empty()) vexaMsg_SetType(m, o.type.c_str());
    if (!o.correlationId.empty()) vexaMsg_SetCorrelationID(m, o.correlationId.c_str());
    if (o.timestamp) vexaMsg_SetTimestamp(m, o.timestamp);
    for (auto& k : o.boolProps) vexaMsg_SetBooleanProperty(m, k.c_str(), VEXA_TRUE);
    // The destination type comes from destType, but replyTo is always given type 1.
    vex::_vexaMsg_setDestinationRef(m, std::make_shared<vex::Destination>(o.destType, o.dest));
    if (!o.replyTo.empty()) vex::_vexaMsg_setReplyToRef(m, std::make_shared<vex::Destination>(1, o.replyTo));
    for (auto& [k, v] : o.intProps) vexaMsg_SetIntProperty(m, k.c_str(), v);
    for (auto& [k, v] : o.stringProps) vexaMsg_SetStringProperty(m, k.c_str(), v.c_str());
    if (o.preserveUndelivered) vexaMsg_SetBooleanProperty(m, "JMS_KAVRO_PRESERVE_UNDELIVERED", VEXA_TRUE);
    vex::Stream s(256);
    vex::_vexaMsg_write(m, s);
    std::vector<uint8_t> frame(s.data(), s.data() + s.size());
    vexaMsg_Destroy(m);
    // The request ID is written after encoding; sendMessage leaves it at 0 and sendWaiting passes
    // a fresh one.
    wire::putU32(frame.data() + 9, static_cast<uint32_t>(requestId));
    // The header's session field (right after priority, mode and the redelivered byte).
    if (o.sessid > 0 && o.sessid < 0x80 && frame[16 + 3] == 0) frame[16 + 3] = static_cast<uint8_t>(o.sessid);
    return frame;
}

inline int64_t varlong(vex::Stream& s) {
    // Read errors are ignored, so a failed read cannot be told apart from a value that was read.
    int64_t v = 0;
    (void)s.readVarLong(&v);
    return v;
}

// Splits a delivery frame; false when it is not one.
inline bool parseDelivery(const std::vector<uint8_t>& f, Delivery& d) {
    // A frame shorter than 16 bytes, or with byte 8 outside 1 to 6, is not a delivery.
    if (f.size() < 16 || f[8] < 1 || f[8] > 6) return false;
    d.raw = f;
    d.kind = f[8];
    d.requestId = static_cast<int32_t>(wire::getU32(f.data() + 9));
    // Tagged sections start at byte 13, right after the kind and the request ID.
    size_t pos = 13;
    while (pos < f.size()) {
        uint8_t tag = f[pos++];
        if (tag == 22 || tag == 25) {
            // Tags 22 and 25 carry a two-byte length before their content, high byte first.
            size_t n = (size_t{f[pos]} << 8) | f[pos + 1];
            if (tag == 22) {
                vex::Stream h = vex::Stream::parser(f.data() + pos + 2, n);
                int8_t b = 0;
                (void)h.readByte(&b);
                d.priority = b;
                (void)h.readByte(&b);
                (void)h.readByte(&b);
                d.sessid = varlong(h);
            } else {
                vex::Stream s = vex::Stream::parser(f.data() + pos + 2, n);
                // A count, followed by that many consumer IDs.
                int64_t count = varlong(s);
                for (int64_t i = 0; i < count; ++i) d.consumers.push_back(varlong(s));
            }
            pos += 2 + n;
        } else if (tag == 23 || tag == 24) {
            // Tags 23 and 24 are stepped over using their four-byte length.
            pos += 4 + wire::getU32(f.data() + pos);
        } else if (tag == 26) {
            // The sequence has no length prefix, so the position where the varlong read ends tells
            // how far to move.
            vex::Stream s = vex::Stream::parser(f.data() + pos, f.size() - pos);
            d.seq = static_cast<uint64_t>(varlong(s));
            pos += s.position();
        } else {
            // Any other tag makes the whole frame count as not a delivery.
            return false;
        }
    }
    // The whole frame is decoded by the library; the tag walk above only fills the fields that
    // decoding is not used for here.
    if (vex::_vexaMsg_createWithBytes(&d.msg, f.data(), f.size()) != VEXA_OK) return false;
    d.priority = d.msg->priority;
    d.deliveryCount = d.msg->deliveryCount;
    d.redelivered = d.msg->redelivered;
    const char* text = nullptr;
    // Text is taken only for kind 3; other kinds keep an empty text.
    if (d.kind == 3 && vexaTextMsg_GetText(d.msg, &text) == VEXA_OK && text) d.text = text;
    const char* id = nullptr;
    if (vexaMsg_GetMessageID(d.msg, &id) == VEXA_OK && id) d.messageId = id;
    return true;
}

struct ConsumerOptions {
    int type = 1;
    std::string durable;
    bool noLocal = false;
    std::string selbytes;
    bool delay = false;
};

class BrokerClient : public RawClient {
public:
    explicit BrokerClient(uint16_t port) : RawClient(port) {}
    // Destroys only messages still queued; those already handed out sit in held_, so none is
    // destroyed twice.
    ~BrokerClient() {
        for (auto& d : deliveries_)
            if (d.msg) vexaMsg_Destroy(d.msg);
    }

    // Handshake, login (as a fault-tolerant client when asked) and start.
    bool open(const std::string& clientId = "", bool start = true, bool faultTolerant = false) {
        // Logs in as admin with an empty password and keeps the connection ID from the reply in
        // conid; with start false it returns true without sending the start request.
        if (!handshake()) return false;
        Props p = loginProps("admin", "", clientId);
        if (faultTolerant) p.set("conft", Value::boolean(true));
        auto r = call(wire::kLogin, p);
        if (!r || r->kind != wire::kSuccess) return false;
        conid = r->props.integer("conid").value_or(0);
        return !start || ok(wire::kStart, {});
    }

    // A request and its reply; deliveries read meanwhile are kept for next().
    std::optional<ReceivedFrame> call(int kind, const Props& props) {
        // IDs start at 100 and rise by one for each call or waited send, so each reply can be
        // matched to its request.
        int32_t id = nextId_++;
        if (!send(wire::controlFrame(kind, id, props))) return std::nullopt;
        return replyTo(id);
    }
    bool ok(int kind, const Props& props) {
        auto r = call(kind, props);
        return r && r->kind == wire::kSuccess;
    }
    // Uses request ID 0 and waits for nothing; any reply is later skipped by replyTo.
    void post(int kind, const Props& props) { send(wire::controlFrame(kind, 0, props)); }

    std::optional<ReceivedFrame> replyTo(int32_t id, int waitMs = kWaitMs) {
        for (;;) {
            auto f = frame(waitMs);
            if (!f) return std::nullopt;
            // An 8-byte frame has nothing at byte 8, so it is skipped before byte 8 is read.
            if (f->size() == 8) continue;
            if ((*f)[8] >= 1 && (*f)[8] <= 6) {
                Delivery d;
                // Deliveries that arrive before the reply are queued for next(); any that fail to
                // parse are dropped.
                if (parseDelivery(*f, d)) deliveries_.push_back(std::move(d));
                continue;
            }
            ReceivedFrame r;
            r.raw = *f;
            wire::parseFrame(f->data(), f->size(), r, nullptr);
            // Replies for other IDs, such as those to post(), are discarded.
            if (r.requestId == id) return r;
        }
    }

    // Returns the new session ID, or 0 when the request fails or the reply carries none.
    int64_t session(int ackMode = 1, bool transacted = false) {
        Props p;
        p.set("tx", Value::boolean(transacted));
        p.set("ac", Value::intv(ackMode));
        p.set("stype", Value::byte(0));
        p.set("xa", Value::boolean(false));
        auto r = call(wire::kCreateSession, p);
        return r && r->kind == wire::kSuccess ? r->props.integer("sessid").value_or(0) : 0;
    }

    // dtype is sent as a byte; the selector text is always "sel", and only selbytes carries the
    // test's value.
    std::optional<ReceivedFrame> createConsumer(int64_t sessid, const std::string& dest, const ConsumerOptions& o) {
        Props p;
        p.set("dest", Value::string(dest));
        p.set("dtype", Value::byte(static_cast<int8_t>(o.type)));
        p.set("sessid", Value::longv(sessid));
        if (o.delay) p.set("delay", Value::boolean(true));
        if (!o.durable.empty()) p.set("dname", Value::string(o.durable));
        if (o.noLocal) p.set("nolocal", Value::boolean(true));
        if (!o.selbytes.empty()) {
            p.set("selector", Value::string("sel"));
            p.set("selbytes", Value::bytes(o.selbytes));
        }
        return call(wire::kCreateConsumer, p);
    }
    int64_t consumer(int64_t sessid, const std::string& dest, const ConsumerOptions& o = {}) {
        auto r = createConsumer(sessid, dest, o);
        return r && r->kind == wire::kSuccess ? r->props.integer("consid").value_or(0) : 0;
    }

    // A send without waiting, or with a request ID and its reply.
    void sendMessage(const Outgoing& o) { send(encodeMessage(o)); }
    std::optional<ReceivedFrame> sendWaiting(const Outgoing& o) {
        int32_t id = nextId_++;
        if (!send(encodeMessage(o, id))) return std::nullopt;
        return replyTo(id);
    }

    // The next delivery (kept ones first).
    std::optional<Delivery> next(int waitMs = kWaitMs) {
        // Waits only when nothing is queued; a wait that sees no frame within waitMs ends with
        // nullopt.
        while (deliveries_.empty()) {
            auto f = frame(waitMs);
            if (!f) return std::nullopt;
            if (f->size() == 8) continue;
            Delivery d;
            if (parseDelivery(*f, d)) deliveries_.push_back(std::move(d));
        }
        Delivery d = std::move(deliveries_.front());
        deliveries_.pop_front();
        // The returned copy shares msg with held_, which destroys it when the client is destroyed.
        held_.push_back(d.msg);
        return d;
    }
    // True when nothing arrives within waitMs.
    bool quiet(int waitMs = 200) { return deliveries_.empty() && !next(waitMs); }

    // Writes each consumer and sequence pair as two varlongs, back to back, to form the bytes of
    // the ack's seqs property.
    static std::string pairs(const std::vector<std::pair<int64_t, uint64_t>>& list) {
        vex::Stream s(64);
        for (auto& [c, q] : list) {
            s.writeVarLong(c);
            s.writeVarLong(static_cast<int64_t>(q));
        }
        return std::string(reinterpret_cast<const char*>(s.data()), s.size());
    }
    bool ack(int64_t sessid, const std::vector<std::pair<int64_t, uint64_t>>& list) {
        Props p;
        p.set("sessid", Value::longv(sessid));
        p.set("seqs", Value::bytes(pairs(list)));
        return ok(wire::kAcknowledge, p);
    }
    static Props sess(int64_t sessid) {
        Props p;
        p.set("sessid", Value::longv(sessid));
        return p;
    }

    int64_t conid = 0;

private:
    int32_t nextId_ = 100;
    std::deque<Delivery> deliveries_;
    // Destroys every message that next() handed out once the client is destroyed.
    struct MsgOwner {
        std::vector<vexaMsg> msgs;
        void push_back(vexaMsg m) { msgs.push_back(m); }
        ~MsgOwner() {
            for (auto m : msgs)
                if (m) vexaMsg_Destroy(m);
        }
    } held_;
};

}  // namespace vexts::test
