// Messaging requests: data messages, producers, consumers, acknowledgement,
// transactions, durable subscriptions, browsers and the admin queue.
#include "server.h"
#include "wire.h"

#include "message/message.h"
#include "message/stream.h"

#include <algorithm>

namespace vexts {
namespace {

Reply notLoggedIn() { return Reply::fail(1, std::string("Not logged in")); }

// Only the connection that made a temporary destination may consume from or browse it.
bool ownedElsewhere(const Broker& b, const std::string& name, int64_t conid) {
    // A name missing from tempDests is never owned elsewhere, so ordinary destinations, and
    // temporary ones the server was not told of, pass this check.
    auto temp = b.tempDests.find(name);
    return temp != b.tempDests.end() && temp->second.conid != conid;
}

bool isTemporary(const Broker& b, const std::string& name) {
    // A name counts as temporary if it is registered in tempDests, or if it starts with "$TMP$."
    // even when unregistered. rfind with position 0 matches only at the start of the string.
    return b.tempDests.count(name) > 0 || name.rfind("$TMP$.", 0) == 0;
}

std::string bytesOf(const Props& p, const char* name) {
    // A missing property and one of another type both give an empty string, so callers treat them
    // the same as "no value".
    const Value* v = p.find(name);
    return v && v->type == Type::Bytes ? v->s : std::string();
}

// The session a request names, when it belongs to the link's connection.
Broker::Session* sessionOf(Broker& b, int64_t conid, const Props& p) {
    // A missing sessid looks up session 0. A session that exists but belongs to another connection
    // is reported as not found, exactly like a missing one.
    auto it = b.sessions.find(p.integer("sessid").value_or(0));
    return it == b.sessions.end() || it->second.conid != conid ? nullptr : &it->second;
}

Reply unknownSession(const Props& p) {
    return Reply::fail(1, "Unknown session " + std::to_string(p.integer("sessid").value_or(0)));
}

// Requests that name a session of the link's connection run under the broker
// lock with that session found.
using SessionHandler = Reply (*)(TestServer::Impl& srv, const ReceivedFrame& f, Broker& b, int64_t conid,
                                 Broker::Session& s);
// Being a template over the handler gives each request kind its own wrapper, which fits the same
// handler table as the plain handlers. The steps run in order: login check, broker lock, session
// lookup. So H always runs with b.mu held and a session of this connection.
template <SessionHandler H>
Reply inSession(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    int64_t conid = srv.conidOf(link);
    if (!conid) return notLoggedIn();
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    Broker::Session* s = sessionOf(b, conid, f.props);
    if (!s) return unknownSession(f.props);
    return H(srv, f, b, conid, *s);
}

// ---- the admin queue ----

void deliverAdminReply(const std::shared_ptr<Broker>& broker, const std::shared_ptr<StoredMessage>& reply) {
    // The lock is taken here because this runs from a request's follow-up or from a scheduled
    // timer, outside any handler's lock. The reply gets fresh seq and order values from the broker
    // counters, as client messages do, before it is routed.
    std::lock_guard lock(broker->mu);
    reply->internal = true;
    reply->seq = broker->nextSeq++;
    reply->order = broker->nextOrder++;
    broker->route(reply);
}

// Encodes a reply of the admin engine as a message to the request's reply-to.
std::shared_ptr<StoredMessage> encodeAdminReply(vexaMsg message, const StoredMessage& request) {
    // The reply is addressed to the request's reply-to type and name. The vexaMsg is destroyed
    // after the stored copy is made, so callers must not touch `message` afterwards.
    vex::_vexaMsg_setDestinationRef(message,
                                    std::make_shared<vex::Destination>(request.replyToType, request.replyToName));
    std::shared_ptr<StoredMessage> out = storeOwnMessage(message);
    vexaMsg_Destroy(message);
    return out;
}

Reply adminRequest(TestServer::Impl& srv, Link& link, const std::shared_ptr<StoredMessage>& m,
                   int64_t conid) {
    // The handler is copied out under the broker lock, so the engine can be called later without
    // holding the lock.
    AdminHandler handler;
    {
        std::lock_guard lock(srv.broker->mu);
        handler = srv.broker->adminHandler;
    }
    // With no engine installed, the send itself fails and nothing is routed.
    if (!handler) {
        srv.log("message to %s dropped: no admin engine installed", kAdminQueue);
        return Reply::fail(1, std::string("No admin engine serves ") + kAdminQueue);
    }
    // A null decoded request refuses the send before any work is queued.
    vexaMsg request = m->message();
    if (!request) return Reply::fail(5, std::string("Corrupted admin request"));
    std::string user;
    {
        // link.user is guarded by the server mutex, not the broker one.
        std::lock_guard lock(srv.mu);
        user = link.user;
    }
    // The send is confirmed before the engine answers (and perhaps closes the link).
    auto serve = [&srv, &link, m, conid, handler = std::move(handler), user = std::move(user), request] {
        // The engine runs without the broker lock held. srv and link are captured by reference, so
        // the follow-up relies on both still existing when it runs.
        AdminResult result = handler(AdminCall{*srv.broker, conid, user, request});
        // Each reply is handled on its own. When the request has no reply-to, an engine message is
        // destroyed here, since encodeAdminReply, which would otherwise destroy it, is never
        // reached.
        for (AdminReply& r : result.replies) {
            if (!r.message) continue;
            if (m->replyToType == 0) {
                srv.log("admin reply dropped: the request has no reply-to destination");
                vexaMsg_Destroy(r.message);
                continue;
            }
            // From here on, r.message has been destroyed by encodeAdminReply and only `reply` is
            // used. A null result is skipped.
            auto reply = encodeAdminReply(r.message, *m);
            if (!reply) continue;
            // A positive delay hands delivery to a timer that holds its own copy of the broker
            // shared_ptr. Otherwise delivery happens at once on this thread.
            if (r.delayMs > 0) {
                auto broker = srv.broker;
                srv.schedule(std::chrono::milliseconds(r.delayMs),
                             [broker, reply] { deliverAdminReply(broker, reply); });
            } else {
                deliverAdminReply(srv.broker, reply);
            }
        }
        // Every listed link with this connection id is shut down, and then this link as well, even
        // if it was already among them.
        if (result.closeLink) {
            for (auto& l : srv.targets(kAllLinks, true))
                if (srv.conidOf(*l) == conid) l->shutdownAfterFlush();
            link.shutdownAfterFlush();
        }
    };
    // The sender sees only the bare reply. serve runs after it.
    return Reply::bare().followedBy(std::move(serve));
}

// ---- producers and data messages ----

Reply dataMessage(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    // Only this link's reader logs it in and out: the connection read for the
    // frame is still the link's.
    int64_t conid = f.conid;
    // conid is taken from the frame rather than from conidOf(link). Zero refuses the message.
    if (!conid) return notLoggedIn();
    std::string why;
    auto m = parseStored(currentFrame.data, currentFrame.size, &why);
    if (!m) return Reply::fail(5, "Corrupted message: " + why);
    m->conid = conid;
    // Only destination types 1 and 2 with a non-empty name are accepted, as the error texts say.
    if (m->destType == 0) return Reply::fail(3, std::string("Message has no destination"));
    if ((m->destType != 1 && m->destType != 2) || m->destName.empty())
        return Reply::fail(3, std::string("Message destination is neither a queue nor a topic"));
    // Admin-queue messages leave before the broker lock is taken and are never routed themselves;
    // adminRequest takes the locks it needs.
    if (m->destType == 1 && m->destName == kAdminQueue) return adminRequest(srv, link, m, conid);
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    // A temporary destination lives only as long as the connection that made
    // it. Servers that are not told of temporary destinations know them by
    // their receivers alone.
    if (m->destName.rfind("$TMP$.", 0) == 0 && b.tempDests.count(m->destName) == 0 &&
        b.findDest(m->destType, m->destName) == nullptr)
        return Reply::fail(3, "Temporary destination " + m->destName + " does not exist");
    // The loss that --drop-every simulates: the sender is told all is well.
    if (srv.opt.dropEvery > 0 && ++srv.dataMessages % static_cast<uint64_t>(srv.opt.dropEvery) == 0)
        return Reply::bare();
    // When the connection has a record, its user replaces whatever user the parsed message
    // carried.
    if (auto c = b.connections.find(conid); c != b.connections.end()) m->user = c->second.user;
    // Both numbers are drawn under the lock at send time, so they increase in the order of sends.
    // A transacted send keeps the numbers it got now, not at commit.
    m->seq = b.nextSeq++;
    m->order = b.nextOrder++;
    // A send from a transacted session of this connection waits in txSends until commit or
    // rollback. A missing session, or one of another connection, routes at once.
    auto s = b.sessions.find(m->originSession);
    if (s != b.sessions.end() && s->second.conid == conid && s->second.transacted) {
        s->second.txSends.push_back(std::move(m));
        return Reply::bare();
    }
    b.route(m);
    return Reply::bare();
}

Reply createProducer(TestServer::Impl&, const ReceivedFrame& f, Broker& b, int64_t, Broker::Session& s) {
    // A producer may have no destination. Only a non-empty name with type 1 or 2 creates the
    // destination and is recorded on the producer.
    std::string name = f.props.text("dest").value_or("");
    int type = static_cast<int>(f.props.integer("dtype").value_or(0));
    if (!name.empty() && (type == 1 || type == 2)) b.dest(type, name);
    // Producer ids come from a broker-wide counter. The session set, the count and producerTable
    // change together, and closeProducer undoes all three.
    int64_t id = b.nextProducer++;
    s.producers.insert(id);
    b.producers++;
    Broker::Producer& p = b.producerTable[id];
    p.id = id;
    p.sessid = f.props.integer("sessid").value_or(0);
    p.conid = s.conid;
    if (!name.empty() && (type == 1 || type == 2)) {
        p.destType = type;
        p.dest = name;
    }
    Props out;
    out.set("prodid", Value::longv(id));
    return Reply::fields(std::move(out));
}

Reply closeProducer(TestServer::Impl&, const ReceivedFrame& f, Broker& b, int64_t, Broker::Session& s) {
    int64_t id = f.props.integer("prodid").value_or(0);
    // Only an id this session holds is removed, so a duplicate or foreign close changes nothing
    // and still succeeds.
    if (s.producers.erase(id)) {
        b.producers--;
        b.producerTable.erase(id);
    }
    return Reply::bare();
}

// ---- consumers ----

Reply createConsumer(TestServer::Impl& srv, const ReceivedFrame& f, Broker& b, int64_t conid, Broker::Session& s) {
    std::string name = f.props.text("dest").value_or("");
    int type = static_cast<int>(f.props.integer("dtype").value_or(0));
    // Unlike a producer, a consumer must name a queue or a topic.
    if (name.empty() || (type != 1 && type != 2)) return Reply::fail(3, std::string("Invalid destination"));
    if (ownedElsewhere(b, name, conid))
        return Reply::fail(3, "Temporary destination " + name + " belongs to another connection");

    // Every refusal below happens before the consumer is stored. A new durable record is created
    // only on a path that then succeeds.
    Broker::Consumer c;
    c.sessid = f.props.integer("sessid").value_or(0);
    c.conid = conid;
    c.dest = name;
    c.destType = type;
    c.noLocal = f.props.integer("nolocal").value_or(0) != 0;
    c.selectorText = f.props.text("selector").value_or("");
    c.selbytes = bytesOf(f.props, "selbytes");
    // Only the wire bytes are compiled; selectorText is kept as given. A compile error refuses the
    // consumer.
    if (!c.selbytes.empty()) {
        std::string error;
        c.selector = testserver::CompiledSelector::fromWire(reinterpret_cast<const uint8_t*>(c.selbytes.data()),
                                                            c.selbytes.size(), &error);
        if (!c.selector) return Reply::fail(4, "Invalid selector: " + error);
    }
    // A non-zero delay creates the consumer inactive until startDelivery sets it active.
    c.active = f.props.integer("delay").value_or(0) == 0;
    // No-prefetch applies only to queues, and only while the broker's noPrefetchQueues is set.
    c.noPrefetch = type == 1 && b.noPrefetchQueues;
    std::string durableName = f.props.text("dname").value_or("");
    Broker::Durable* durable = nullptr;
    // A durable name on a queue is ignored. Durables are keyed by the connection's client id
    // together with the durable name.
    if (!durableName.empty() && type == 2) {
        // A temporary topic dies with its connection: nothing could be kept for a subscriber away.
        if (isTemporary(b, name))
            return Reply::fail(3, "Durable subscription " + durableName + " refused on temporary topic " + name);
        std::string clientId = b.connections[conid].clientId;
        auto [it, added] = b.durables.try_emplace({clientId, durableName});
        durable = &it->second;
        // An existing durable that is bound to a consumer refuses a second one.
        if (!added && durable->consumer != 0)
            return Reply::fail(1, "Durable subscription " + durableName + " is in use");
        // The subscription is reset when it is new, or when the topic, selector bytes or noLocal
        // differ. A different selector text with the same bytes keeps the pending messages.
        if (added || durable->topic != name || durable->selbytes != c.selbytes || durable->noLocal != c.noLocal) {
            // A changed subscription starts afresh.
            durable->pending.clear();
            durable->clientId = clientId;
            durable->name = durableName;
            durable->topic = name;
            durable->selectorText = c.selectorText;
            durable->selbytes = c.selbytes;
            durable->selector.reset();
            // No error string is needed here: the same bytes already compiled without error above.
            if (!c.selbytes.empty())
                durable->selector = testserver::CompiledSelector::fromWire(
                    reinterpret_cast<const uint8_t*>(c.selbytes.data()), c.selbytes.size());
            durable->noLocal = c.noLocal;
        }
    }
    c.id = b.nextConsumer++;
    c.createdMs = wallMillis();
    Broker::Dest& d = b.dest(type, name);
    c.d = &d;
    c.durable = durable;
    // A non-zero consumer id is what marks the durable as in use, for createConsumer and
    // unsubscribe alike.
    if (durable) durable->consumer = c.id;
    int64_t id = c.id;
    bool noPrefetch = c.noPrefetch;
    // id and noPrefetch were copied out first because c is moved from here. `stored` refers into
    // b.consumers.
    auto& stored = b.consumers.emplace(id, std::move(c)).first->second;
    d.consumers.push_back(id);
    s.consumers.insert(id);

    Props out;
    out.set("consid", Value::longv(id));
    // A no-prefetch consumer gets both nopre and newnopre set true.
    if (noPrefetch) {
        out.set("nopre", Value::boolean(true));
        out.set("newnopre", Value::boolean(true));
    }
    // The client must know the consumer before its first delivery arrives.
    stored.held = true;
    auto broker = srv.broker;
    return Reply::fields(std::move(out)).followedBy([broker, id] {
        std::lock_guard relock(broker->mu);
        auto c = broker->consumers.find(id);
        if (c == broker->consumers.end()) return;
        c->second.held = false;
        broker->pumpConsumer(c->second);
    });
}

// This handler is not wrapped in inConsumer, because it needs the id for its error text and passes
// dlist along.
Reply closeConsumer(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    int64_t conid = srv.conidOf(link);
    if (!conid) return notLoggedIn();
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    int64_t id = f.props.integer("consid").value_or(0);
    auto c = b.consumers.find(id);
    if (c == b.consumers.end() || c->second.conid != conid)
        return Reply::fail(1, "Unknown consumer " + std::to_string(id));
    const Value* dlist = f.props.find("dlist");
    // A dlist that is present but not bytes passes an empty list. An absent one passes null, so
    // b.closeConsumer can tell the two cases apart.
    std::string list = dlist && dlist->type == Type::Bytes ? dlist->s : std::string();
    b.closeConsumer(id, dlist ? &list : nullptr);
    return Reply::bare();
}

Broker::Consumer* consumerOf(Broker& b, int64_t conid, const Props& p) {
    // A missing consid looks up 0. A consumer of another connection counts as unknown.
    auto c = b.consumers.find(p.integer("consid").value_or(0));
    return c == b.consumers.end() || c->second.conid != conid ? nullptr : &c->second;
}

// Requests that name a consumer of the link's connection run under the
// broker lock with that consumer found.
using ConsumerHandler = Reply (*)(const ReceivedFrame& f, Broker& b, Broker::Consumer& c);
// This works like inSession, but it looks up a consumer by consid instead of a session.
template <ConsumerHandler H>
Reply inConsumer(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    int64_t conid = srv.conidOf(link);
    if (!conid) return notLoggedIn();
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    Broker::Consumer* c = consumerOf(b, conid, f.props);
    if (!c) return Reply::fail(1, std::string("Unknown consumer"));
    return H(f, b, *c);
}

Reply startDelivery(const ReceivedFrame& f, Broker& b, Broker::Consumer& c) {
    c.active = true;
    int64_t activation = f.props.integer("cactid").value_or(-1);
    c.activation = activation < 0 ? static_cast<int32_t>(activation) : -1;
    // The consumer is pumped under the lock, so deliveries that are already due go out now.
    b.pumpConsumer(c);
    return Reply::bare();
}

Reply stopDelivery(const ReceivedFrame&, Broker& b, Broker::Consumer& c) {
    // Stop has an effect only on no-prefetch consumers. Other consumers stay active and keep what
    // was sent to them.
    if (c.noPrefetch) {
        c.active = false;
        // What was sent and not taken is dropped by the client: it comes back.
        b.giveBack(c, c.unacked, false);
        // c.d may be null. When it is set, the destination is pumped after the give-back.
        if (c.d) b.pump(*c.d);
    }
    return Reply::bare();
}

// Every delivery already due to the link's consumers was queued on the link
// before this reply, under the broker lock.
Reply receiveSync(TestServer::Impl& srv, Link& link, const ReceivedFrame&) {
    if (!srv.conidOf(link)) return notLoggedIn();
    // Nothing changes: taking the lock only waits for any handler currently holding it.
    std::lock_guard lock(srv.broker->mu);
    return Reply::bare();
}

Reply flowCredit(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    int64_t conid = srv.conidOf(link);
    // Every path answers Reply::none, including not logged in and unknown consumer, because these
    // frames arrive as kSuccess.
    if (!conid) return Reply::none();
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    // A missing fcc gives zero credit.
    if (Broker::Consumer* c = consumerOf(b, conid, f.props)) b.credit(c->id, f.props.integer("fcc").value_or(0));
    return Reply::none();
}

// ---- acknowledgement and transactions ----

Reply acknowledge(TestServer::Impl&, const ReceivedFrame& f, Broker& b, int64_t conid, Broker::Session&) {
    // A false result refuses the request before any credit is given. Credit rides along only when
    // both consid and fcc are present.
    if (!b.acknowledge(conid, bytesOf(f.props, "seqs"))) return Reply::fail(5, std::string("Malformed seqs"));
    if (f.props.has("consid") && f.props.has("fcc")) {
        if (Broker::Consumer* c = consumerOf(b, conid, f.props)) b.credit(c->id, f.props.integer("fcc").value_or(0));
    }
    return Reply::bare();
}

// The returned follow-up re-takes the broker lock and calls releaseSession. Recover, rollback and
// failed commits send their reply first and release afterwards.
std::function<void()> releaser(const std::shared_ptr<Broker>& broker, int64_t sessid) {
    return [broker, sessid] {
        std::lock_guard relock(broker->mu);
        broker->releaseSession(sessid);
    };
}

// Recover and rollback: the reply goes first, then the redeliveries.
Reply recover(TestServer::Impl& srv, const ReceivedFrame& f, Broker& b, int64_t, Broker::Session& s) {
    // Rollback shares this handler with recover. Only rollback requires a transacted session and
    // discards the held sends and the rolledBackBySwitch flag.
    if (f.kind == wire::kRollback) {
        if (!s.transacted) return Reply::fail(1, std::string("Session is not transacted"));
        s.txSends.clear();
        s.rolledBackBySwitch = false;
    }
    int64_t sessid = f.props.integer("sessid").value_or(0);
    b.recoverSession(sessid);
    return Reply::bare().followedBy(releaser(srv.broker, sessid));
}

Reply commit(TestServer::Impl& srv, const ReceivedFrame& f, Broker& b, int64_t conid, Broker::Session& s) {
    if (!s.transacted) return Reply::fail(1, std::string("Session is not transacted"));
    int64_t sessid = f.props.integer("sessid").value_or(0);
    // This path and the failCommits path both discard sends, recover the session and release after
    // the failure reply. Neither acknowledges seqs.
    if (s.rolledBackBySwitch) {
        // Already rolled back when the client switched servers.
        s.rolledBackBySwitch = false;
        s.txSends.clear();
        b.recoverSession(sessid);
        return Reply::fail(107).followedBy(releaser(srv.broker, sessid));
    }
    // failCommits counts down. For example, a value of 2 makes the next two commits fail with
    // failCommitErr; after that, commits succeed.
    if (b.failCommits > 0) {
        b.failCommits--;
        s.txSends.clear();
        b.recoverSession(sessid);
        return Reply::fail(b.failCommitErr, std::string("Transaction rolled back")).followedBy(releaser(srv.broker, sessid));
    }
    // A malformed seqs fails the commit with txSends still held, because the swap below has not
    // run yet.
    if (!b.acknowledge(conid, bytesOf(f.props, "seqs"))) return Reply::fail(5, std::string("Malformed seqs"));
    std::vector<std::shared_ptr<StoredMessage>> sends;
    // The swap empties txSends before routing, so the next transaction starts empty. Sends are
    // routed in the order they were made, which is seq order.
    sends.swap(s.txSends);
    for (auto& m : sends) b.route(m);
    return Reply::bare();
}

Reply unsubscribe(TestServer::Impl&, const ReceivedFrame& f, Broker& b, int64_t conid, Broker::Session&) {
    std::string name = f.props.text("dname").value_or("");
    // The durable is looked up under this connection's client id. One still bound to a consumer
    // cannot be removed.
    auto it = b.durables.find({b.connections[conid].clientId, name});
    if (it == b.durables.end()) return Reply::fail(3, "Durable subscription " + name + " does not exist");
    if (it->second.consumer != 0) return Reply::fail(1, "Durable subscription " + name + " is in use");
    b.durables.erase(it);
    return Reply::bare();
}

// ---- browsers ----

Reply createBrowser(TestServer::Impl&, const ReceivedFrame& f, Broker& b, int64_t conid, Broker::Session&) {
    // Browsers always create a queue (type 1). No type is read from the request.
    std::string name = f.props.text("dest").value_or("");
    if (name.empty()) return Reply::fail(3, std::string("Invalid destination"));
    if (ownedElsewhere(b, name, conid))
        return Reply::fail(3, "Temporary destination " + name + " belongs to another connection");
    b.dest(1, name);
    return Reply::bare();
}

// A fetch names one message ("msgseq") from the list the previous fetch
// returned, or asks for the next page after "last" (from the start without
// it). Pages follow the order in which a consumer would receive the messages:
// priority, then arrival.
Reply browse(TestServer::Impl&, const ReceivedFrame& f, Broker& b, int64_t conid, Broker::Session& s) {
    std::optional<testserver::CompiledSelector> selector;
    std::string selbytes = bytesOf(f.props, "selbytes");
    if (!selbytes.empty()) {
        std::string error;
        selector = testserver::CompiledSelector::fromWire(reinterpret_cast<const uint8_t*>(selbytes.data()),
                                                          selbytes.size(), &error);
        // A bad selector refuses the fetch before the destination is looked up.
        if (!selector) return Reply::fail(4, "Invalid selector: " + error);
    }
    std::string name = f.props.text("dest").value_or("");
    if (ownedElsewhere(b, name, conid))
        return Reply::fail(3, "Temporary destination " + name + " belongs to another connection");
    Broker::Dest* d = b.findDest(1, name);
    // An unknown queue gives an empty reply, not an error.
    if (!d) return Reply::bare();
    // b.expire is applied to the destination before its pending list is read.
    b.expire(*d);
    auto matching = [&](Entry& e) {
        if (!selector) return true;
        // The selector sees the delivery count through the view, not the message alone.
        StoredView view(*e.msg, e.deliveryCount);
        return selector->matches(view);
    };
    int64_t msgseq = f.props.integer("msgseq").value_or(0);
    int64_t last = f.props.integer("last").value_or(0);
    Props out;
    auto sessid = f.props.integer("sessid").value_or(0);
    // put stores one encoded delivery under "msg". Each fetch path calls it at most once, so
    // nothing is overwritten.
    auto put = [&](Entry& e) {
        std::vector<uint8_t> frame;
        appendDelivery(frame, *e.msg, 0, sessid, e.deliveryCount, nullptr, 0, e.msg->seq);
        out.set("msg", Value::bytes(std::string(frame.begin(), frame.end())));
    };
    // The scan stops at the first entry with that seq, whether or not the selector matches it. A
    // message that is gone or filtered out adds nothing.
    if (msgseq > 0) {
        for (auto& [key, e] : d->pending) {
            if (e.msg->seq != static_cast<uint64_t>(msgseq)) continue;
            if (matching(e)) put(e);
            break;
        }
        // The client names the last id of its list in "last" too: that fetch
        // also carries the next page, or the browser would take the end of a
        // page for an empty queue.
        if (last != msgseq) return out.empty() ? Reply::bare() : Reply::fields(std::move(out));
    }
    // Where the previous page ended: remembered, or found while that message still waits.
    auto it = d->pending.begin();
    bool bySeq = false;  // neither: only messages that arrived after it
    // A remembered key resumes by upper_bound even after that message was consumed. Otherwise a
    // linear search looks for the message itself. Failing both, the scan restarts from the
    // beginning and skips seqs up to last: with last 40, seq 12 is skipped and seq 41 is taken.
    if (last > 0) {
        auto end = s.browseEnds.find(static_cast<uint64_t>(last));
        if (end != s.browseEnds.end()) {
            it = d->pending.upper_bound(end->second);
        } else {
            it = std::find_if(d->pending.begin(), d->pending.end(),
                              [&](const auto& p) { return p.second.msg->seq == static_cast<uint64_t>(last); });
            if (it != d->pending.end())
                ++it;
            else
                it = d->pending.begin(), bySeq = true;
        }
    }
    // A page is the message itself and the ids after it, or only ids when
    // the fetch already carries the message it named.
    Entry* first = nullptr;
    // When msgseq named a message, it is already in `out`, so the page lists ids only. Otherwise
    // the first matching entry is sent whole and the rest as ids.
    bool wantFirst = msgseq == 0;
    std::optional<std::pair<uint64_t, ListKey>> end;
    vex::Stream ids(64);
    // The page size is browserPage but at least 1; browserPage 0 still yields one entry per page.
    // n counts only entries that pass the filters.
    for (size_t n = 0, page = std::max<size_t>(1, b.browserPage); it != d->pending.end() && n < page; ++it) {
        Entry& e = it->second;
        if ((bySeq && e.msg->seq <= static_cast<uint64_t>(last)) || !matching(e)) continue;
        if (wantFirst && !first)
            first = &e;
        else
            ids.writeVarLong(static_cast<int64_t>(e.msg->seq));
        // end holds the seq and list key of the last entry taken, whether it was sent whole or as
        // an id.
        end = {e.msg->seq, it->first};
        ++n;
    }
    if (first) put(*first);
    if (out.empty() && ids.size() == 0) return Reply::bare();
    if (ids.size() > 0) out.set("seqs", Value::bytes(std::string(reinterpret_cast<const char*>(ids.data()), ids.size())));
    // The end is stored under its seq, so a later fetch whose last equals that seq resumes by key.
    if (end) s.browseEnds[end->first] = end->second;
    constexpr size_t kRememberedEnds = 64;
    while (s.browseEnds.size() > kRememberedEnds) s.browseEnds.erase(s.browseEnds.begin());
    return Reply::fields(std::move(out));
}

}  // namespace

void registerBrokerHandlers(Dispatch& d) {
    // Frame kinds 1 to 6 all go to dataMessage.
    for (int kind = 1; kind <= 6; ++kind) d.handlers[static_cast<size_t>(kind)] = dataMessage;
    d.handlers[wire::kAcknowledge] = inSession<acknowledge>;
    // kSuccess frames from the client carry flow credit and get no reply.
    d.handlers[wire::kSuccess] = flowCredit;
    d.handlers[wire::kRecover] = inSession<recover>;
    d.handlers[wire::kCommit] = inSession<commit>;
    // Rollback uses recover, which tells the two apart by f.kind.
    d.handlers[wire::kRollback] = inSession<recover>;
    d.handlers[wire::kCreateConsumer] = inSession<createConsumer>;
    d.handlers[wire::kCloseConsumer] = closeConsumer;
    d.handlers[wire::kCreateProducer] = inSession<createProducer>;
    d.handlers[wire::kCloseProducer] = inSession<closeProducer>;
    d.handlers[wire::kUnsubscribe] = inSession<unsubscribe>;
    d.handlers[wire::kStartDelivery] = inConsumer<startDelivery>;
    d.handlers[wire::kStopDelivery] = inConsumer<stopDelivery>;
    d.handlers[wire::kReceiveSync] = receiveSync;
    d.handlers[wire::kCreateBrowser] = inSession<createBrowser>;
    d.handlers[wire::kBrowse] = inSession<browse>;
}

}  // namespace vexts
