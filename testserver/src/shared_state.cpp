/*
 * Turns a whole Broker into one byte string and back, so that a standby process can take over the
 * state another process saved. encode writes a fixed text and the id counters, then each table in
 * a fixed order: users, connections, sessions, temporary destinations, destinations, durables,
 * consumers, producers, deleted connections and prepared transactions. decode reads them back in
 * exactly that order, so any change to one must be made to the other. Out and In hold the number
 * and text encodings; In throws runtime_error when the bytes run short, and loadBrokerState turns
 * that into a reason. After decoding, loadBrokerState drops live links and forgets connections
 * that were not fault-tolerant.
 */
#include "shared_state.h"

#include "broker.h"
#include "replace_file.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexts {

namespace {

// Every file starts with this text, newline included; decode compares it byte for byte and starts
// reading just after it.
const char kMagic[] = "vexa-testserver state 1\n";

// Little-endian numbers and length-prefixed texts.
class Out {
public:
    std::string bytes;
    void u64(uint64_t v) {
        // Lowest byte first: 0x0102 is written as 02 01 followed by six zero bytes.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    }
    // Two's complement bits as they are, so -1 becomes eight 0xFF bytes and In::i64 gets -1 back.
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void b(bool v) { bytes.push_back(v ? 1 : 0); }
    // An 8-byte length, then the raw bytes with no terminator: "ab" takes 10 bytes, and texts may
    // hold zero bytes.
    void s(std::string_view v) {
        u64(v.size());
        bytes += v;
    }
    // A presence byte, then the text only when present, so an absent text differs from an empty
    // one.
    void opt(const std::optional<std::string_view>& v) {
        b(v.has_value());
        if (v) s(*v);
    }
};

class In {
public:
    // Keeps a reference to the bytes, so the string must outlive the reader; at_ is the next byte
    // to read.
    In(const std::string& bytes, size_t at) : bytes_(bytes), at_(at) {}
    uint64_t u64() {
        need(8);
        uint64_t v = 0;
        // The cast through uint8_t stops a char with its high bit set from sign-extending over the
        // higher bytes.
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
        at_ += 8;
        return v;
    }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    // Fields written with i64 from an int are read as a full 8-byte field and narrowed here.
    int i32() { return static_cast<int>(i64()); }
    bool b() {
        need(1);
        return bytes_[at_++] != 0;
    }
    std::string s() {
        uint64_t n = u64();
        // Checked before substr so that a damaged length throws instead of quietly returning a
        // shorter text.
        need(n);
        std::string v = bytes_.substr(at_, n);
        at_ += n;
        return v;
    }
    std::optional<std::string> opt() {
        if (!b()) return std::nullopt;
        return s();
    }
    // A count of things that each take at least one byte.
    uint64_t count() {
        uint64_t n = u64();
        // A damaged count larger than the bytes left throws here, before a loop of that length
        // starts: a count of 1000 with 10 bytes left fails at once.
        need(n);
        return n;
    }
    // True only when every byte has been read; decode uses it to reject trailing bytes.
    bool done() const { return at_ == bytes_.size(); }

private:
    void need(uint64_t n) const {
        // Compared with the bytes left rather than at_ + n, so a huge n cannot overflow the sum.
        if (n > bytes_.size() - at_) throw std::runtime_error("the file ends too soon");
    }
    const std::string& bytes_;
    size_t at_;
};

// The field order here and in getMessage must match exactly; nothing in the file marks where one
// field ends.
void putMessage(Out& o, const StoredMessage& m) {
    o.u64(m.kind);
    o.i64(m.priority);
    o.i64(m.deliveryMode);
    o.i64(m.originSession);
    o.i64(m.destType);
    o.s(m.destName);
    o.s(m.destWire);
    o.i64(m.expiration);
    o.i64(m.timestamp);
    o.i64(m.replyToType);
    o.s(m.replyToName);
    o.opt(m.messageId);
    o.opt(m.correlationId);
    o.opt(m.type);
    o.i64(m.flags);
    o.b(m.compressed);
    o.s(m.optional);
    o.s(m.tail);
    o.i64(m.bodySize);
    o.u64(m.seq);
    o.u64(m.order);
    o.i64(m.conid);
    o.s(m.user);
    o.b(m.internal);
}

std::shared_ptr<StoredMessage> getMessage(In& in) {
    // The texts are collected into locals and handed to keep together, which copies them into one
    // block owned by the message.
    auto m = StoredMessage::make();
    // The kind is stored in a full 8-byte field and narrowed back to one byte.
    m->kind = static_cast<uint8_t>(in.u64());
    m->priority = in.i32();
    m->deliveryMode = in.i32();
    m->originSession = in.i64();
    m->destType = in.i32();
    m->destName = in.s();
    std::string destWire = in.s();
    m->expiration = in.i64();
    m->timestamp = in.i64();
    m->replyToType = in.i32();
    m->replyToName = in.s();
    std::optional<std::string> messageId = in.opt(), correlationId = in.opt(), type = in.opt();
    m->flags = in.i64();
    m->compressed = in.b();
    std::string optional = in.s();
    std::string tail = in.s();
    m->keep({destWire, optional, tail, messageId, correlationId, type});
    m->bodySize = in.i64();
    m->seq = in.u64();
    m->order = in.u64();
    m->conid = in.i64();
    m->user = in.s();
    m->internal = in.b();
    return m;
}

// Messages shared by several lists (a topic's subscribers) are written once each list.
void putEntry(Out& o, const Entry& e) {
    putMessage(o, *e.msg);
    o.i64(e.deliveryCount);
}

Entry getEntry(In& in) {
    Entry e;
    // Each entry gets a new message, so entries that shared one message before saving each hold
    // their own copy after loading.
    e.msg = getMessage(in);
    e.deliveryCount = in.i32();
    return e;
}

void putList(Out& o, const MessageList& list) {
    // The list's keys are not written; getList rebuilds each one with keyOf from the message's
    // stored fields.
    o.u64(list.size());
    for (const auto& [key, e] : list) putEntry(o, e);
}

MessageList getList(In& in) {
    MessageList list;
    for (uint64_t n = in.count(); n > 0; --n) {
        Entry e = getEntry(in);
        list.emplace(keyOf(*e.msg), std::move(e));
    }
    return list;
}

void putIds(Out& o, const std::set<int64_t>& ids) {
    // A set is written in ascending order; getIds inserts the ids again, so the order does not
    // matter.
    o.u64(ids.size());
    for (int64_t id : ids) o.i64(id);
}

std::set<int64_t> getIds(In& in) {
    std::set<int64_t> ids;
    for (uint64_t n = in.count(); n > 0; --n) ids.insert(in.i64());
    return ids;
}

std::optional<testserver::CompiledSelector> compiled(const std::string& selbytes) {
    // Empty bytes mean no selector. Compiled selectors are not saved; they are rebuilt from their
    // wire bytes on load.
    if (selbytes.empty()) return std::nullopt;
    return testserver::CompiledSelector::fromWire(reinterpret_cast<const uint8_t*>(selbytes.data()), selbytes.size());
}

std::string encode(const Broker& b) {
    Out o;
    o.bytes = kMagic;
    // The signed counters are written as their bits; decode reads them with i64 and gets the same
    // values back.
    for (uint64_t v : {static_cast<uint64_t>(b.nextConid), static_cast<uint64_t>(b.nextSession),
                       static_cast<uint64_t>(b.nextConsumer), static_cast<uint64_t>(b.nextProducer), b.nextSeq,
                       b.nextOrder, static_cast<uint64_t>(b.producers)})
        o.u64(v);
    o.u64(b.users.size());
    for (const auto& [name, password] : b.users) {
        o.s(name);
        o.s(password);
    }
    o.u64(b.connections.size());
    // The map key is not written; decode keys each connection by its conid field.
    for (const auto& [id, c] : b.connections) {
        o.i64(c.conid);
        o.s(c.user);
        o.s(c.clientId);
        o.b(c.started);
        o.b(c.faultTolerant);
        putIds(o, c.sessions);
        o.s(c.host);
        o.s(c.address);
        o.s(c.clientType);
        o.i64(c.connType);
        o.b(c.admin);
        o.b(c.xa);
        o.b(c.ssl);
        for (int16_t v : {c.vmajor, c.vminor, c.vupdate, c.vbuild}) o.i64(v);
        o.i64(c.startMs);
    }
    o.u64(b.sessions.size());
    for (const auto& [id, s] : b.sessions) {
        // A session is keyed by this id alone, so it is written first and read first.
        o.i64(id);
        o.i64(s.conid);
        o.b(s.transacted);
        o.i64(s.ackMode);
        o.i64(s.type);
        o.b(s.xa);
        putIds(o, s.consumers);
        putIds(o, s.producers);
        o.u64(s.txSends.size());
        // The sends of a transaction that is not yet committed are saved whole, so the standby can
        // still commit or roll them back.
        for (const auto& m : s.txSends) putMessage(o, *m);
        o.b(s.rolledBackBySwitch);
        o.u64(s.browseEnds.size());
        for (const auto& [seq, key] : s.browseEnds) {
            o.u64(seq);
            o.i64(key.first);
            o.u64(key.second);
        }
    }
    o.u64(b.tempDests.size());
    for (const auto& [name, t] : b.tempDests) {
        o.s(name);
        o.i64(t.type);
        o.i64(t.conid);
        o.i64(t.sessid);
    }
    o.u64(b.dests.size());
    // The key is not written; decode rebuilds it from the type and name that follow.
    for (const auto& [key, d] : b.dests) {
        o.i64(d.type);
        o.s(d.name);
        putList(o, d.pending);
        o.u64(d.consumers.size());
        for (int64_t id : d.consumers) o.i64(id);
        o.u64(d.next);
    }
    o.u64(b.durables.size());
    // Keyed on load by the (clientId, name) pair, which is written in the first two fields.
    for (const auto& [key, d] : b.durables) {
        o.s(d.clientId);
        o.s(d.name);
        o.s(d.topic);
        o.s(d.selectorText);
        o.s(d.selbytes);
        o.b(d.noLocal);
        putList(o, d.pending);
        o.i64(d.consumer);
        o.b(d.dynamic);
    }
    o.u64(b.consumers.size());
    for (const auto& [id, c] : b.consumers) {
        o.i64(c.id);
        o.i64(c.sessid);
        o.i64(c.conid);
        o.s(c.dest);
        o.i64(c.destType);
        // A pointer means nothing in another process, so only a presence flag and the durable's
        // (clientId, name) key are written.
        o.b(c.durable != nullptr);
        if (c.durable != nullptr) {
            o.s(c.durable->clientId);
            o.s(c.durable->name);
        }
        putList(o, c.own);
        o.b(c.noLocal);
        o.s(c.selectorText);
        o.s(c.selbytes);
        o.b(c.active);
        o.b(c.held);
        o.b(c.noPrefetch);
        o.i64(c.activation);
        o.i64(c.inFlight);
        o.b(c.creditAsked);
        o.u64(c.unacked.size());
        for (const auto& [seq, e] : c.unacked) {
            o.u64(seq);
            putEntry(o, e);
        }
        for (int64_t v : {c.createdMs, c.lastSentMs, c.lastAckMs, c.totalSent, c.totalAcked}) o.i64(v);
    }
    o.u64(b.producerTable.size());
    for (const auto& [id, p] : b.producerTable) {
        o.i64(p.id);
        o.i64(p.sessid);
        o.i64(p.conid);
        o.i64(p.destType);
        o.s(p.dest);
    }
    putIds(o, b.deletedConnections);
    o.u64(b.prepared.size());
    for (const auto& t : b.prepared) {
        // The identifier is written as the raw bytes of its object; decode rejects any length
        // other than sizeof t.xid.
        o.s(std::string(reinterpret_cast<const char*>(&t.xid), sizeof t.xid));
        o.u64(static_cast<uint8_t>(t.state));
    }
    return o.bytes;
}

void decode(Broker& b, const std::string& bytes) {
    // A file shorter than the magic text also fails here, because the shorter part differs from
    // it.
    if (bytes.compare(0, std::strlen(kMagic), kMagic) != 0) throw std::runtime_error("not a state file");
    // Each table is cleared just before it is read, so a throw partway leaves the earlier tables
    // replaced and the later ones as they were; loadBrokerState does not undo this.
    In in(bytes, std::strlen(kMagic));
    b.nextConid = in.i64();
    b.nextSession = in.i64();
    b.nextConsumer = in.i64();
    b.nextProducer = in.i64();
    b.nextSeq = in.u64();
    b.nextOrder = in.u64();
    b.producers = in.i64();
    // Users add up with those this server was given.
    for (uint64_t n = in.count(); n > 0; --n) {
        // The name is read on its own line, so the two texts are taken in the order they were
        // written.
        std::string name = in.s();
        b.users[name] = in.s();
    }
    b.connections.clear();
    for (uint64_t n = in.count(); n > 0; --n) {
        Broker::Connection c;
        c.conid = in.i64();
        c.user = in.s();
        c.clientId = in.s();
        c.started = in.b();
        c.faultTolerant = in.b();
        c.sessions = getIds(in);
        c.host = in.s();
        c.address = in.s();
        c.clientType = in.s();
        c.connType = in.i32();
        c.admin = in.b();
        c.xa = in.b();
        c.ssl = in.b();
        for (int16_t* v : {&c.vmajor, &c.vminor, &c.vupdate, &c.vbuild}) *v = static_cast<int16_t>(in.i64());
        c.startMs = in.i64();
        b.connections[c.conid] = std::move(c);
    }
    b.sessions.clear();
    for (uint64_t n = in.count(); n > 0; --n) {
        int64_t id = in.i64();
        Broker::Session s;
        s.conid = in.i64();
        s.transacted = in.b();
        s.ackMode = in.i32();
        s.type = in.i32();
        s.xa = in.b();
        s.consumers = getIds(in);
        s.producers = getIds(in);
        for (uint64_t m = in.count(); m > 0; --m) s.txSends.push_back(getMessage(in));
        s.rolledBackBySwitch = in.b();
        for (uint64_t m = in.count(); m > 0; --m) {
            uint64_t seq = in.u64();
            int first = in.i32();
            // first is read into its own variable so that it is taken before the second field.
            s.browseEnds[seq] = ListKey{first, in.u64()};
        }
        b.sessions[id] = std::move(s);
    }
    b.tempDests.clear();
    for (uint64_t n = in.count(); n > 0; --n) {
        std::string name = in.s();
        Broker::TempDest t;
        t.type = in.i32();
        t.conid = in.i64();
        t.sessid = in.i64();
        b.tempDests[name] = t;
    }
    b.dests.clear();
    for (uint64_t n = in.count(); n > 0; --n) {
        int type = in.i32();
        std::string name = in.s();
        // Indexing creates the destination entry under its (type, name) key.
        Broker::Dest& d = b.dests[{type, name}];
        d.type = type;
        d.name = name;
        d.pending = getList(in);
        for (uint64_t m = in.count(); m > 0; --m) d.consumers.push_back(in.i64());
        d.next = in.u64();
    }
    b.durables.clear();
    for (uint64_t n = in.count(); n > 0; --n) {
        Broker::Durable d;
        d.clientId = in.s();
        d.name = in.s();
        d.topic = in.s();
        d.selectorText = in.s();
        d.selbytes = in.s();
        d.selector = compiled(d.selbytes);
        d.noLocal = in.b();
        d.pending = getList(in);
        d.consumer = in.i64();
        d.dynamic = in.b();
        auto key = std::make_pair(d.clientId, d.name);
        b.durables[key] = std::move(d);
    }
    // Consumers come after durables and destinations because their durable pointer and their Dest
    // are looked up in the tables already read.
    b.consumers.clear();
    for (uint64_t n = in.count(); n > 0; --n) {
        Broker::Consumer c;
        c.id = in.i64();
        c.sessid = in.i64();
        c.conid = in.i64();
        c.dest = in.s();
        c.destType = in.i32();
        if (in.b()) {
            std::string clientId = in.s();
            auto it = b.durables.find({clientId, in.s()});
            if (it == b.durables.end()) throw std::runtime_error("a consumer of an unknown durable subscription");
            // Points into the element of b.durables; it stays valid while that entry is not
            // erased.
            c.durable = &it->second;
        }
        // Only a consumer without a durable subscription points at a Dest.
        c.d = c.durable != nullptr ? nullptr : b.findDest(c.destType, c.dest);
        c.own = getList(in);
        c.noLocal = in.b();
        c.selectorText = in.s();
        c.selbytes = in.s();
        c.selector = compiled(c.selbytes);
        c.active = in.b();
        c.held = in.b();
        c.noPrefetch = in.b();
        c.activation = in.i32();
        c.inFlight = in.i64();
        c.creditAsked = in.b();
        for (uint64_t m = in.count(); m > 0; --m) {
            uint64_t seq = in.u64();
            c.unacked[seq] = getEntry(in);
        }
        for (int64_t* v : {&c.createdMs, &c.lastSentMs, &c.lastAckMs, &c.totalSent, &c.totalAcked}) *v = in.i64();
        b.consumers[c.id] = std::move(c);
    }
    b.producerTable.clear();
    for (uint64_t n = in.count(); n > 0; --n) {
        Broker::Producer p;
        p.id = in.i64();
        p.sessid = in.i64();
        p.conid = in.i64();
        p.destType = in.i32();
        p.dest = in.s();
        b.producerTable[p.id] = std::move(p);
    }
    b.deletedConnections = getIds(in);
    b.prepared.clear();
    for (uint64_t n = in.count(); n > 0; --n) {
        Broker::PreparedTransaction t;
        std::string xid = in.s();
        if (xid.size() != sizeof t.xid) throw std::runtime_error("a damaged transaction identifier");
        std::memcpy(&t.xid, xid.data(), sizeof t.xid);
        // The state byte was written as a full 8-byte field and is narrowed back.
        t.state = static_cast<char>(in.u64());
        b.prepared.push_back(t);
    }
    // Trailing bytes mean the file does not match this layout, so they fail the load.
    if (!in.done()) throw std::runtime_error("bytes after the end");
}

}  // namespace

bool saveBrokerState(const Broker& broker, const std::string& path, std::string* why) {
    // writeReplacing gives an empty text on success and a reason otherwise; why must not be null
    // when it fails.
    std::string error = writeReplacing(path, encode(broker), false);
    if (error.empty()) return true;
    *why = "cannot write state file '" + path + "': " + error;
    return false;
}

bool loadBrokerState(Broker& broker, const std::string& path, std::string* why) {
    std::ifstream file(path, std::ios::binary);
    // Any file that cannot be opened counts as no saved state, and the broker is left as it was.
    if (!file) return true;  // nothing saved yet
    std::stringstream text;
    text << file.rdbuf();
    try {
        decode(broker, text.str());
    } catch (const std::exception& e) {
        *why = "state file '" + path + "' is damaged: " + e.what();
        return false;
    }
    // Nobody comes back for a connection that was not fault-tolerant.
    std::vector<int64_t> gone;
    for (auto& [id, c] : broker.connections) {
        // Live links belong to the process that saved the state, so they are cleared before anyone
        // uses them.
        c.liveLinks = 0;
        c.link.reset();
        if (!c.faultTolerant) gone.push_back(id);
    }
    // forget is called only after the loop has finished walking connections.
    for (int64_t id : gone) broker.forget(id);
    return true;
}

}  // namespace vexts
