// Stored messages by message ID and correlation ID (show, list, delete), and
// the prepared distributed transactions an administrator commits or rolls back.
//
// Stored messages are those the broker holds for later delivery: the lists of
// queues, durable subscriptions and topic subscribers, and what consumers
// were given and have not acknowledged yet.
#include "admin/engine.h"
#include "broker.h"

#include "vexa/internal/xid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace vexts {

namespace {

// Builds a prepared-transaction record by joining the two identifier parts into one buffer, gtrid
// bytes first and bqual bytes after, with the two lengths telling them apart. Returns false when
// the parts together exceed VEXA_XID_DATA_SIZE or when _vexaXid_Init does not return VEXA_OK.
bool makePrepared(int32_t formatId, const std::string& gtrid, const std::string& bqual, char state,
                  Broker::PreparedTransaction* t) {
    if (gtrid.size() + bqual.size() > VEXA_XID_DATA_SIZE) return false;
    std::string data = gtrid + bqual;
    t->state = state;
    return vex::_vexaXid_Init(&t->xid, formatId, static_cast<int32_t>(gtrid.size()),
                              static_cast<int32_t>(bqual.size()), data.data()) == VEXA_OK;
}

}  // namespace

// The record is built before the broker lock is taken, and only the push is locked. A record that
// fails to build is not added, and the caller gets false.
bool addPreparedTransaction(Broker& broker, int32_t formatId, const std::string& gtrid, const std::string& bqual,
                            char state) {
    Broker::PreparedTransaction t;
    if (!makePrepared(formatId, gtrid, bqual, state, &t)) return false;
    std::lock_guard lock(broker.mu);
    broker.prepared.push_back(t);
    return true;
}

namespace admin {

namespace {

// Bytes of an identifier part in printable form; the empty word is no bytes.
bool readXidPart(const std::string& text, std::string* out) {
    unsigned char bytes[VEXA_XID_DATA_SIZE];
    int32_t n = vex::_vexaXid_TextToData(text.c_str(), bytes, sizeof bytes);
    // A conversion count of 0 counts as failure only for non-empty text, so the empty word reads
    // as an empty part while any unconvertible word is rejected.
    if (n == 0 && !text.empty()) return false;
    out->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    return true;
}

// Wraps the bytes in a scratch identifier (format 0, no branch part) so the library can print
// them. A non-positive length or a failed init gives the empty word, which readXidPart reads back
// as no bytes. The buffer allows three characters per byte plus the terminator.
std::string xidPartText(const char* bytes, int32_t length) {
    vexaXid part{};
    if (length <= 0 || vex::_vexaXid_Init(&part, 0, length, 0, bytes) != VEXA_OK) return "";
    char text[3 * VEXA_XID_DATA_SIZE + 1];
    vex::_vexaXid_DataToText(&part, text, sizeof text);
    return text;
}

}  // namespace

// Reads "transaction FORMAT GTRID BQUAL [STATE]". A false return with *known false means the line
// belongs to another reader, not that it is an error.
bool readTransactionLine(const std::vector<std::string>& words, std::vector<TransactionConfig>& out, bool* known,
                         std::string* why) {
    *known = !words.empty() && words[0] == "transaction";
    if (!*known) return false;
    char* end = nullptr;
    // errno is cleared so that an out-of-range strtoll is caught. The size test comes first in the
    // check below, so *end is only read once strtoll has set end.
    errno = 0;
    long long formatId = words.size() > 1 ? std::strtoll(words[1].c_str(), &end, 10) : 0;
    TransactionConfig t;
    Broker::PreparedTransaction check;
    if (words.size() < 4 || words.size() > 5 || words[1].empty() || *end != '\0' || errno != 0 ||
        formatId < INT32_MIN || formatId > INT32_MAX || !readXidPart(words[2], &t.gtrid) ||
        !readXidPart(words[3], &t.bqual) || (words.size() == 5 && words[4].size() != 1)) {
        *why = "bad transaction";
        return false;
    }
    t.formatId = static_cast<int32_t>(formatId);
    // A given state must be exactly one character; without the fifth word, t.state keeps
    // TransactionConfig's own value.
    if (words.size() == 5) t.state = words[4][0];
    // A trial build into a discarded record rejects parts that each fit alone but are too long
    // together, e.g. two parts of VEXA_XID_DATA_SIZE bytes each.
    if (!makePrepared(t.formatId, t.gtrid, t.bqual, t.state, &check)) {
        *why = "bad transaction";
        return false;
    }
    out.push_back(std::move(t));
    return true;
}

void addTransactions(Broker& broker, const std::vector<TransactionConfig>& transactions) {
    // A transaction that fails to build is skipped and the rest are still added.
    for (const auto& t : transactions) addPreparedTransaction(broker, t.formatId, t.gtrid, t.bqual, t.state);
}

// One line per prepared transaction, in broker order, laid out in the words readTransactionLine
// reads. The bqual bytes start gtrid_length bytes into data.
std::vector<std::vector<std::string>> transactionLines(Broker& broker) {
    std::vector<std::vector<std::string>> lines;
    std::lock_guard lock(broker.mu);
    for (const auto& t : broker.prepared) {
        const vexaXid& x = t.xid;
        lines.push_back({"transaction", std::to_string(x.formatID), xidPartText(x.data, x.gtrid_length),
                         xidPartText(x.data + x.gtrid_length, x.bqual_length), std::string(1, t.state)});
    }
    return lines;
}

namespace {

// Command numbers these handlers are registered under in addStoredMessageCommands.
constexpr int kShowMessage = 110;
constexpr int kDeleteMessage = 111;
constexpr int kShowMessages = 112;
constexpr int kShowTransactions = 200;
constexpr int kCommitTransaction = 201;
constexpr int kRollbackTransaction = 202;

// Calls `f(list, key)` for every held entry of the broker; `f` returns true to
// remove the entry. Under the broker's lock.
template <typename F>
void eachHeld(Broker& b, F f) {
    // erase returns the next position, so removing an entry during the walk skips none of the
    // remaining ones.
    auto sweep = [&](auto& list) {
        for (auto it = list.begin(); it != list.end();) {
            if (f(it->second)) {
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    };
    // Only the pending lists of queue destinations are visited here; durable subscriptions and
    // each consumer's own and unacked lists follow.
    for (auto& [key, d] : b.dests)
        if (d.type == kQueue) sweep(d.pending);
    for (auto& [key, sub] : b.durables) sweep(sub.pending);
    for (auto& [id, c] : b.consumers) {
        sweep(c.own);
        sweep(c.unacked);
    }
}

// Absent and empty text both fail with VEXA_INVALID_ARG, e.g. "message ID not specified".
std::string requiredText(const Request& req, const char* name, const char* what) {
    std::optional<std::string> text = req.body.text(name);
    if (!text || text->empty()) throw AdminError(VEXA_INVALID_ARG, std::string(what) + " not specified");
    return *text;
}

std::string wireOf(const StoredMessage& m) {
    std::vector<uint8_t> frame = m.frame();
    return std::string(frame.begin(), frame.end());
}

// The first unexpired match wins, and !found skips later copies. The callback returns false, so
// nothing is removed, and expired copies stay held.
void showMessage(State&, const Request& req, Outcome& out) {
    std::string id = requiredText(req, "mid", "message ID");
    Broker& b = req.call.broker;
    int64_t now = nowMillis();
    std::shared_ptr<StoredMessage> found;
    std::lock_guard lock(b.mu);
    eachHeld(b, [&](const Entry& e) {
        if (!found && e.msg->messageId == id && !e.msg->expired(now)) found = e.msg;
        return false;
    });
    out.props.emplace_back("found", found != nullptr);
    if (found) MapWriter(out.body.get()).bytes("mbytes", wireOf(*found));
}

// Unlike the show commands, this also matches expired copies.
void deleteMessage(State&, const Request& req, Outcome& out) {
    std::string id = requiredText(req, "mid", "message ID");
    Broker& b = req.call.broker;
    bool found = false;
    std::lock_guard lock(b.mu);
    // Every copy goes: a topic message held for several subscribers is one message.
    eachHeld(b, [&](const Entry& e) {
        bool match = e.msg->messageId == id;
        found = found || match;
        return match;
    });
    out.props.emplace_back("found", found);
}

void showMessages(State&, const Request& req, Outcome& out) {
    std::string correlation = requiredText(req, "cor", "correlation ID");
    Broker& b = req.call.broker;
    int64_t now = nowMillis();
    // The set of pointers keeps a message held in several lists from being sent twice; replies are
    // numbered "m0", "m1", … and counted in "n".
    std::set<const StoredMessage*> seen;
    MapWriter w(out.body.get());
    int32_t n = 0;
    std::lock_guard lock(b.mu);
    eachHeld(b, [&](const Entry& e) {
        if (e.msg->correlationId == correlation && !e.msg->expired(now) && seen.insert(e.msg.get()).second)
            w.bytes(("m" + std::to_string(n++)).c_str(), wireOf(*e.msg));
        return false;
    });
    w.int32("n", n);
}

// The lengths are compared before memcmp, so one length fits both, and only the used gtrid+bqual
// bytes are compared, not the whole data array.
bool sameXid(const vexaXid& a, const vexaXid& b) {
    return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
           std::memcmp(a.data, b.data, static_cast<size_t>(a.gtrid_length + a.bqual_length)) == 0;
}

void showTransactions(State&, const Request& req, Outcome& out) {
    Broker& b = req.call.broker;
    std::lock_guard lock(b.mu);
    int32_t index = 0;
    for (const Broker::PreparedTransaction& t : b.prepared)
        check(vex::_vexaXid_SetProperty(vex::_vexaXid_MessageSetter, out.body.get(), &t.xid,
                                        static_cast<unsigned char>(t.state), index++),
              "xid");
}

// Commit and rollback both end the transaction; this server holds no work under it.
void endTransaction(State&, const Request& req, Outcome& out) {
    // The identifier is read from the raw request message, not the parsed body.
    vexaXid xid{};
    vexa_status rc = vex::_vexaXid_GetProperty(vex::_vexaXid_MessageGetter, req.call.request, &xid, nullptr, 0);
    if (rc != VEXA_OK) throw AdminError(VEXA_INVALID_ARG, "transaction identifier missing or malformed");
    Broker& b = req.call.broker;
    std::lock_guard lock(b.mu);
    for (auto it = b.prepared.begin(); it != b.prepared.end(); ++it) {
        // The first match is erased and the function returns at once, so the erased iterator is
        // never advanced. With no match, the reply fails with VEXA_NOT_FOUND instead of throwing.
        if (sameXid(it->xid, xid)) {
            b.prepared.erase(it);
            return;
        }
    }
    out.fail(VEXA_NOT_FOUND, "transaction not found");
}

}  // namespace

void addStoredMessageCommands(CommandTable& table) {
    table[kShowMessage] = showMessage;
    table[kDeleteMessage] = deleteMessage;
    table[kShowMessages] = showMessages;
    table[kShowTransactions] = showTransactions;
    // Commit and rollback share one handler.
    table[kCommitTransaction] = endTransaction;
    table[kRollbackTransaction] = endTransaction;
}

}  // namespace admin
}  // namespace vexts
