// The broker: state that outlives one socket and may be shared by several
// listeners (a fault-tolerant pair reconnects into the same logical
// connection). Every member is guarded by `mu`.
//
// Messages live in ordered lists (highest priority first, then arrival): one
// list for each queue, one for each topic subscriber and durable
// subscription. A message handed to a consumer moves to the consumer's
// unacknowledged table until it is acknowledged, committed, or returned to
// the list it came from (recover, rollback, close) with its delivery count
// raised. Deliveries are queued on the consumer's link under `mu`; links
// never block their senders, so the lock is held only for bookkeeping.
#pragma once

#include "admin_hook.h"
#include "message_list.h"
#include "selector/evaluator.h"
#include "stored.h"
#include "testserver.h"
#include "vexa/globals.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexts {

struct Link;

inline ListKey keyOf(const StoredMessage& m) { return {9 - m.priority, m.order}; }

class Broker {
public:
    struct Connection {
        int64_t conid = 0;
        std::string user;
        std::string clientId;
        bool started = false;
        bool faultTolerant = false;  // the client may come back after a lost link
        std::set<int64_t> sessions;
        int liveLinks = 0;  // sockets currently logged in as this connection
        std::weak_ptr<Link> link;  // where deliveries go
        // What the client said of itself at login, for the admin tables.
        std::string host, address, clientType;
        int connType = 0;  // 1 queue, 2 topic, 0 generic
        bool admin = false, xa = false, ssl = false;
        int16_t vmajor = 0, vminor = 0, vupdate = 0, vbuild = 0;
        int64_t startMs = 0;  // wall clock of the first login
    };
    struct Session {
        int64_t conid = 0;
        bool transacted = false;
        int ackMode = 1;
        int type = 0;  // 0 generic, 1 queue, 2 topic
        bool xa = false;
        std::set<int64_t> consumers;
        std::set<int64_t> producers;
        std::vector<std::shared_ptr<StoredMessage>> txSends;  // held until commit
        // The client switched servers in the middle of this transaction: it
        // was rolled back, and the next commit says so.
        bool rolledBackBySwitch = false;
        // Where the pages of this session's browsers ended: the last sequence id
        // of each page and that message's place in its queue, so that the next
        // page follows even when that message has been consumed meanwhile.
        std::map<uint64_t, ListKey> browseEnds;
    };
    struct TempDest {
        int type = 1;  // 1 queue, 2 topic
        int64_t conid = 0;
        int64_t sessid = 0;
    };
    // Messages and bytes counted, and what the last complete statistics
    // interval counted (rates are read from that, never from a few
    // milliseconds of a fresh interval).
    class Tally {
    public:
        int64_t count = 0, size = 0;
        void add(int64_t bytes, int64_t nowMs, int64_t intervalMs);
        // Messages and bytes per second over the last complete interval.
        std::pair<int64_t, int64_t> rate(int64_t nowMs, int64_t intervalMs) const;

    private:
        int64_t start_ = -1, startCount_ = 0, startSize_ = 0, lastCount_ = 0, lastSize_ = 0;
    };
    struct Dest {
        std::string name;
        int type = 1;
        MessageList pending;        // queues only
        std::vector<int64_t> consumers;  // receivers (queue) or subscribers (topic), in creation order
        size_t next = 0;                 // round robin position among queue receivers
        Tally in, out;  // received from producers, delivered to consumers
    };
    struct Durable {
        std::string clientId, name;
        std::string topic;
        std::string selectorText, selbytes;
        std::optional<testserver::CompiledSelector> selector;  // compiled from selbytes
        bool noLocal = false;
        MessageList pending;
        int64_t consumer = 0;  // the subscriber now attached, 0 while away
        bool dynamic = true;   // made by a subscriber, not by an administrator
    };
    struct Consumer {
        int64_t id = 0, sessid = 0, conid = 0;
        std::string dest;
        int destType = 1;
        Dest* d = nullptr;
        Durable* durable = nullptr;
        MessageList own;  // a plain topic subscriber's messages not yet delivered
        bool noLocal = false;
        std::string selectorText, selbytes;
        std::optional<testserver::CompiledSelector> selector;
        bool active = true;      // delivery started (27) or never delayed
        bool held = false;       // nothing goes out until a pending reply has
        bool noPrefetch = false; // one message per activation
        int32_t activation = -1; // request ID of the next no-prefetch delivery
        int64_t inFlight = 0;    // delivered and not yet credited
        bool creditAsked = false;
        std::map<uint64_t, Entry> unacked;  // by sequence id
        // Wall clock times and totals for the admin tables (0: never).
        int64_t createdMs = 0, lastSentMs = 0, lastAckMs = 0;
        int64_t totalSent = 0, totalAcked = 0;
        // What was delivered, in all and by destination (type, name).
        Tally sent;
        std::map<std::pair<int, std::string>, Tally> sentTo;

        // The list this consumer takes from and returns to.
        MessageList* source() {
            if (durable) return &durable->pending;
            if (destType == 2) return &own;
            return d ? &d->pending : nullptr;
        }
    };
    // A producer and what it sent. Messages do not name their producer: one
    // is counted for the producer of its session bound to its destination,
    // else for the session's producer without a destination.
    struct Producer {
        int64_t id = 0, sessid = 0, conid = 0;
        int destType = 0;  // 0: none
        std::string dest;
        Tally sent;
        std::map<std::pair<int, std::string>, Tally> sentTo;
    };
    // Client messages in (accepted from producers) and out (deliveries).
    struct Traffic {
        int64_t inCount = 0, inSize = 0, outCount = 0, outSize = 0;
    };
    // Rates are the traffic of the last complete interval: a fresh or idle
    // server shows 0, not a count divided by a few milliseconds.
    struct RateWindow {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        int64_t intervalMs = 1000;
        Traffic atStart;  // the totals when the current interval began
        Traffic last;     // what the last complete interval counted
    };

    // The test server's locks, always taken in this order (a thread holding
    // one may take only those below it):
    //   1. TestServer::Impl::lifeMu   start and stop
    //   2. admin::Engine::mu_         the admin engine's configured state
    //   3. Broker::mu                 this broker's state (here)
    //   4. TestServer::Impl::mu       links, logins, faults and the ticker's queues
    //   5. Link::outMu                a link's outgoing queue
    //   6. Link::writeMu              a link's socket writes
    // The engine calls into the broker under its own lock (configuration
    // loading, commit, every command); so nothing that holds `mu` may call
    // into the engine: the admin handler is copied under `mu` and run after it
    // is released. Deliveries queue frames on links (5) under `mu`.
    std::mutex mu;
    std::unordered_map<std::string, std::string> users;
    std::map<int64_t, Connection> connections;
    std::map<int64_t, Session> sessions;
    std::map<std::string, TempDest> tempDests;
    std::map<std::pair<int, std::string>, Dest> dests;  // by (type, name)
    std::map<int64_t, Consumer> consumers;
    std::map<std::pair<std::string, std::string>, Durable> durables;  // by (client ID, name)
    // Connections an administrator deleted: their clients may not log back in.
    std::set<int64_t> deletedConnections;
    int64_t nextConid = 1;
    int64_t nextSession = 1;
    int64_t nextConsumer = 1;
    int64_t nextProducer = 1;
    uint64_t nextSeq = 1;
    uint64_t nextOrder = 1;
    int64_t producers = 0;
    std::map<int64_t, Producer> producerTable;
    // The interval of the rates of the statistics (the admin engine's setting).
    int64_t statIntervalMs = 1000;
    std::atomic<uint64_t> bytesIn{0};  // counted by each link's reader, outside mu
    Traffic traffic;
    RateWindow rates;
    // The latest lines logged for messages that asked to be traced (oldest dropped first).
    std::deque<std::string> traceLines;
    static constexpr size_t kTraceLines = 1000;
    // Flow control: deliveries in flight to one consumer before it must return credit (0: no limit).
    int64_t window = 1000;
    // Queue receivers created from now on use the no-prefetch protocol.
    bool noPrefetchQueues = false;
    // Fetches of a browser return at most this many sequence ids still to fetch.
    size_t browserPage = 100;
    // Commits answered with this err (and rolled back) while positive: count, err.
    int failCommits = 0;
    int failCommitErr = 107;
    // Distributed transactions prepared and waiting for an administrator's
    // commit or rollback: the identifier and the state letter shown for it.
    struct PreparedTransaction {
        vexaXid xid{};
        char state = 'P';
    };
    std::vector<PreparedTransaction> prepared;
    // Handles messages sent to "$sys.admin"; unset, such a message is refused.
    AdminHandler adminHandler;

    // ---- all under mu ----
    // Whether another live connection holds this client ID.
    bool clientIdTaken(const std::string& clientId, int64_t except) const;
    // Forgets a connection with its sessions, consumers and temporary destinations.
    void forget(int64_t conid);
    // The number of connections with a live socket.
    int64_t liveConnections() const;

    Dest& dest(int type, const std::string& name);
    Dest* findDest(int type, const std::string& name);
    // Takes a message sent by a producer (or injected) and routes it.
    void route(const std::shared_ptr<StoredMessage>& m);
    // Delivers what each consumer of this list's owner can take now.
    void pump(Dest& d);
    void pumpConsumer(Consumer& c);
    // A fault-tolerant client logging in again: rolls back the transactions
    // of its transacted sessions other than `continuing` (the login's "txok"),
    // applies the consumers' activation state ("qcstate") and takes back what
    // its consumers held. False when a stream is malformed.
    bool resume(int64_t conid, const std::string& txok, const std::string& qcstate);
    // Offers deliveries to every consumer of a connection (after start or relogin).
    void pumpConnection(int64_t conid);
    // Hands one message to a consumer: queues the frame on its link.
    void deliver(Consumer& c, Entry entry);
    // Whether the consumer may be sent a message now.
    bool deliverable(const Consumer& c) const;
    bool matches(const Consumer& c, const StoredMessage& m, const Entry& e) const;
    // Puts unacknowledged messages back where they came from, raising their count.
    void giveBack(Consumer& c, std::map<uint64_t, Entry>& entries, bool redelivered);
    // Acknowledges (consumer ID, sequence id) pairs in varlong form for the
    // consumers of one connection (others' are left alone); false when malformed.
    bool acknowledge(int64_t conid, const std::string& seqs);
    // Returns every unacknowledged message of a session and holds its
    // consumers until releaseSession (the reply to the client goes between).
    void recoverSession(int64_t sessid);
    void releaseSession(int64_t sessid);
    void closeConsumer(int64_t consid, const std::string* dlist);
    void closeSession(int64_t sessid);
    void dropDest(int type, const std::string& name);
    // Drops expired messages from a queue (moving preserved ones to "$sys.undelivered").
    void expire(Dest& d);
    // A message that cannot be delivered any more: kept on "$sys.undelivered"
    // when its sender asked for it, else dropped. `why` goes to its trace.
    void discard(Entry e, const char* why);
    void credit(int64_t consid, int64_t count);
    // Traffic accounting for client messages (server-made ones are not counted).
    void countIn(const StoredMessage& m, std::chrono::steady_clock::time_point now);
    void countOut(const StoredMessage& m, std::chrono::steady_clock::time_point now);
    // Moves the rate window up to now.
    void rollRates(std::chrono::steady_clock::time_point now);
    // Logs an event of a message that asked to be traced.
    void trace(StoredMessage& m, const std::string& event);
};

// Milliseconds since the epoch by the wall clock.
int64_t wallMillis();
// A clock for intervals (never goes back).
int64_t steadyMillis();

// The link a connection's deliveries go to (under mu).
std::shared_ptr<Link> linkOf(Broker& b, int64_t conid);

}  // namespace vexts
