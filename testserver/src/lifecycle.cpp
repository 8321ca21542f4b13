// Connection life cycle requests: login, close, start, stop, sessions, client
// IDs and temporary destinations.
#include "server.h"
#include "wire.h"

#include "vexa/internal/mangle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vexts {
namespace {

// The peer's IPv4 or IPv6 address as text, or empty.
std::string peerAddress(int fd) {
    // Any family other than AF_INET6 is read as IPv4. A failing getpeername or inet_ntop gives an
    // empty string, and the connection's address is left empty.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = "";
    const void* where = addr.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&addr)->sin_addr);
    if (::inet_ntop(addr.ss_family, where, text, sizeof text) == nullptr) return {};
    return text;
}

// The password carried by "pass", or nullopt when the block is unreadable.
std::optional<std::string> passwordOf(const Props& props) {
    // A login without "pass" has an empty password rather than a failure. A "pass" that is not
    // bytes, or that cannot be unmangled, gives nullopt, which login refuses with 27.
    const Value* pass = props.find("pass");
    if (!pass) return std::string();
    if (pass->type != Type::Bytes) return std::nullopt;
    // The buffer has one byte more than the block, for the terminator.
    std::vector<char> text(pass->s.size() + 1);
    if (vex::_vexa_UnmanglePassword(reinterpret_cast<const unsigned char*>(pass->s.data()), pass->s.size(),
                                    text.data(), text.size()) != VEXA_OK)
        return std::nullopt;
    std::string out(text.data());
    // Clears the decoded text from the buffer before it is freed; only the returned copy keeps it.
    std::memset(text.data(), 0, text.size());
    return out;
}

// Empty when the field is absent or is not bytes, so resume then gets an empty stream.
std::string bytesOf(const Props& p, const char* name) {
    const Value* v = p.find(name);
    return v && v->type == Type::Bytes ? v->s : std::string();
}

// Restores the temporary destinations a reconnecting client lists.
void replayTempDests(Broker& b, int64_t conid, const Props& props) {
    for (const auto& [name, value] : props.entries()) {
        // A property named with the prefix "tmpq" restores a queue and "tmpt" a topic; its value
        // is the destination's name. Other names, non-string values and empty names are skipped.
        int type = name.rfind("tmpq", 0) == 0 ? 1 : name.rfind("tmpt", 0) == 0 ? 2 : 0;
        if (!type || value.type != Type::String || value.s.empty()) continue;
        // An existing entry of that name is taken over by this connection, and its session id
        // stays as it was (0 for a new entry).
        auto& t = b.tempDests[value.s];
        t.type = type;
        t.conid = conid;
    }
}

// Takes srv.mu, then Broker::mu, then srv.mu again, never two at once, which keeps the lock order.
// The broker state is settled before the reply is built, and the link is marked logged in only at
// the end.
Reply login(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    {
        std::lock_guard lock(srv.mu);
        if (link.loggedIn) return Reply::fail(1);
        if (srv.refuseLogin) {
            // A refusal is one-shot: the first login that meets it clears it.
            auto refusal = *srv.refuseLogin;
            srv.refuseLogin.reset();
            return Reply::fail(refusal.first, refusal.second);
        }
    }
    const Props& in = f.props;
    // "cssl" must tell the truth about the link.
    if ((in.integer("cssl").value_or(0) != 0) != (link.tls != nullptr))
        return Reply::fail(1, std::string(link.tls ? "SSL link without \"cssl\"" : "\"cssl\" on a plain link"));
    // A login without "user" is treated as "anonymous".
    std::string user = in.text("user").value_or("anonymous");
    std::optional<std::string> password = passwordOf(in);
    std::string clientId = in.text("clid").value_or("");
    int64_t requested = in.integer("conid").value_or(0);

    int64_t conid;
    int64_t live;
    uint64_t bytes;
    {
        Broker& b = *srv.broker;
        std::lock_guard lock(b.mu);
        auto known = b.users.find(user);
        // Anonymous skips the password check only when no user of that name is configured and the
        // options allow it. Everyone else must match the stored password exactly. An unreadable
        // "pass" fails even anonymous.
        bool anonymous = user == "anonymous" && known == b.users.end() && srv.opt.allowAnonymous;
        if (!password || (!anonymous && (known == b.users.end() || known->second != *password)))
            return Reply::fail(27);
        // `requested` is excluded, so a reconnecting connection may keep its own client ID; a
        // fresh login passes 0.
        if (!clientId.empty() && b.clientIdTaken(clientId, requested)) return Reply::fail(2);
        if (requested > 0 && b.deletedConnections.count(requested))
            return Reply::fail(27, std::string("Connection deleted by the administrator"));
        // A server that never had this connection cannot resume it: the client
        // must not carry on as if its sessions and consumers were here.
        if (requested > 0 && !b.connections.count(requested))
            return Reply::fail(1, "Unknown connection ID " + std::to_string(requested));
        // A fresh login draws the next ID. The counter is then kept above any resumed ID:
        // requested 7 with nextConid 5 gives nextConid 8.
        conid = requested > 0 ? requested : b.nextConid++;
        if (conid >= b.nextConid) b.nextConid = conid + 1;
        // On a reconnect, operator[] finds the existing record and its login fields are
        // overwritten. The client ID changes only when one is given, so a reconnect without "clid"
        // keeps the old one.
        auto& c = b.connections[conid];
        c.conid = conid;
        c.user = user;
        if (!clientId.empty()) c.clientId = clientId;
        // A fresh login always starts stopped until request kStart. A reconnect keeps delivering
        // only if the client reports it was started.
        c.started = requested > 0 && in.integer("cstarted").value_or(0) != 0;
        c.faultTolerant = in.integer("conft").value_or(0) != 0;
        c.host = in.text("host").value_or("");
        c.address = peerAddress(link.tls ? link.tls->netFd() : link.fd);
        c.clientType = in.text("cltype").value_or("");
        c.connType = static_cast<int>(in.integer("ctype").value_or(0));
        c.admin = in.integer("admin").value_or(0) != 0;
        c.xa = in.integer("cxa").value_or(0) != 0;
        c.ssl = in.integer("cssl").value_or(0) != 0;
        c.vmajor = static_cast<int16_t>(in.integer("major").value_or(0));
        c.vminor = static_cast<int16_t>(in.integer("minor").value_or(0));
        c.vupdate = static_cast<int16_t>(in.integer("update").value_or(0));
        c.vbuild = static_cast<int16_t>(in.integer("vbuild").value_or(0));
        // The first login's time is kept across relogins.
        if (c.startMs == 0) c.startMs = wallMillis();
        // Counts sockets logged in as this connection; deliveries go to the newest link.
        c.liveLinks++;
        c.link = link.self;
        if (requested > 0) {
            replayTempDests(b, conid, in);
            if (!b.resume(conid, bytesOf(in, "txok"), bytesOf(in, "qcstate"))) {
                // Undoes this socket's count; the fields set above stay as written.
                c.liveLinks--;
                return Reply::fail(1, std::string("Malformed reconnect state"));
            }
        }
        // Both values are read under `mu` so the reply reports one consistent moment.
        live = b.liveConnections();
        bytes = b.bytesIn;
    }

    Props out;
    out.set("version", Value::string(srv.opt.version));
    out.set("major", Value::shortv(srv.opt.major));
    out.set("minor", Value::shortv(srv.opt.minor));
    out.set("update", Value::shortv(srv.opt.update));
    out.set("vbuild", Value::shortv(srv.opt.build));
    out.set("conid", Value::longv(conid));
    out.set("conns", Value::longv(live));
    out.set("bytes", Value::longv(static_cast<int64_t>(bytes)));
    out.set("newtmp", Value::boolean(in.integer("newtmp").value_or(0) != 0));
    // "sau" tells the client it may drop SSL afterwards; it is sent only on TLS links, and only
    // when the server allows that.
    if (link.tls && srv.opt.ssl && srv.opt.ssl->allowDropAfterAuth) out.set("sau", Value::boolean(true));
    int beat = srv.opt.heartbeatSeconds;
    if (beat > 0) {
        out.set("shbc", Value::intv(beat));
        // Without a configured client timeout it is three beats: a 10 s beat gives 30 s.
        int timeout = srv.opt.clientTimeoutSeconds > 0 ? srv.opt.clientTimeoutSeconds : 3 * beat;
        out.set("ctms", Value::intv(timeout));
    }
    // The test's clock skew, extra fields and omitted fields are applied last, so they can
    // override or remove any field built above.
    std::lock_guard lock(srv.mu);
    out.set("svrutc", Value::longv(wallMillis() + srv.clockSkew));
    for (const auto& [name, value] : srv.extraFields.entries()) out.set(name, value);
    for (const auto& name : srv.omitFields) out.remove(name);
    link.conid = conid;
    link.user = user;
    link.clientId = clientId;
    link.loggedIn = true;
    link.beatSeconds = beat;
    link.nextBeat = Clock::now() + std::chrono::seconds(beat);
    // Wakes threads waiting on `changed` for this link's login.
    srv.changed.notify_all();
    // A fresh login has nothing held to send again.
    if (requested <= 0) return Reply::fields(std::move(out));
    // A returning client gets again what it held, after the login reply.
    auto broker = srv.broker;
    // The lambda holds the broker by shared_ptr and relocks `mu`. It offers the consumers'
    // messages again only after the login reply.
    return Reply::fields(std::move(out)).followedBy([broker, conid] {
        std::lock_guard relock(broker->mu);
        broker->pumpConnection(conid);
    });
}

// The link's connection, or null when the link has not logged in.
Broker::Connection* connectionOf(TestServer::Impl& srv, Link& link) {
    // Reads the link's state under srv.mu but looks up the connection without taking Broker::mu.
    // Every caller shown already holds it, and taking srv.mu (4) inside Broker::mu (3) follows the
    // lock order.
    int64_t conid;
    {
        std::lock_guard lock(srv.mu);
        if (!link.loggedIn) return nullptr;
        conid = link.conid;
    }
    auto it = srv.broker->connections.find(conid);
    return it == srv.broker->connections.end() ? nullptr : &it->second;
}

Reply notLoggedIn() { return Reply::fail(1, std::string("Not logged in")); }

// The link is marked logged out under srv.mu before the broker forgets the connection under its
// own lock; the two locks are never nested here.
Reply close(TestServer::Impl& srv, Link& link, const ReceivedFrame&) {
    int64_t conid;
    {
        std::lock_guard lock(srv.mu);
        conid = link.loggedIn ? link.conid : 0;
        link.loggedIn = false;
    }
    if (conid) {
        std::lock_guard lock(srv.broker->mu);
        srv.broker->forget(conid);
    }
    return Reply::close();
}

// Stop takes effect at once. Start sets `started` only inside the follow-up, so no delivery can
// precede the reply. The follow-up looks the connection up again because it may have been
// forgotten in between.
template <bool Start>
Reply startStop(TestServer::Impl& srv, Link& link, const ReceivedFrame&) {
    std::lock_guard lock(srv.broker->mu);
    Broker::Connection* c = connectionOf(srv, link);
    if (!c) return notLoggedIn();
    if (!Start) {
        c->started = false;
        return Reply::bare();
    }
    // Deliveries follow the reply.
    auto broker = srv.broker;
    int64_t conid = c->conid;
    return Reply::bare().followedBy([broker, conid] {
        std::lock_guard relock(broker->mu);
        auto it = broker->connections.find(conid);
        if (it == broker->connections.end()) return;
        it->second.started = true;
        broker->pumpConnection(conid);
    });
}

Reply createSession(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    Broker::Connection* c = connectionOf(srv, link);
    if (!c) return notLoggedIn();
    Broker::Session s;
    s.conid = c->conid;
    s.transacted = f.props.integer("tx").value_or(0) != 0;
    s.ackMode = static_cast<int>(f.props.integer("ac").value_or(1));
    s.type = static_cast<int>(f.props.integer("stype").value_or(0));
    s.xa = f.props.integer("xa").value_or(0) != 0;
    // Transacted and XA sessions accept any acknowledge mode; the others only 1, 2, 3 or 22.
    if (!s.transacted && !s.xa && s.ackMode != 1 && s.ackMode != 2 && s.ackMode != 3 && s.ackMode != 22)
        return Reply::fail(1, "Invalid acknowledge mode " + std::to_string(s.ackMode));
    // The ID is drawn only after validation, so a refused session uses up no ID.
    int64_t id = b.nextSession++;
    b.sessions[id] = s;
    c->sessions.insert(id);
    char msgid[64];
    // Connection and session IDs are written in hex: connection 26, session 255 gives
    // "TESTSRV.1A.FF".
    std::snprintf(msgid, sizeof msgid, "TESTSRV.%llX.%llX", static_cast<unsigned long long>(c->conid),
                  static_cast<unsigned long long>(id));
    Props out;
    out.set("sessid", Value::longv(id));
    out.set("msgid", Value::string(msgid));
    return Reply::fields(std::move(out));
}

Reply closeSession(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    Broker::Connection* c = connectionOf(srv, link);
    if (!c) return notLoggedIn();
    int64_t id = f.props.integer("sessid").value_or(0);
    // Only sessions of this link's own connection may be closed.
    if (!c->sessions.count(id)) return Reply::fail(1, "Unknown session " + std::to_string(id));
    b.closeSession(id);
    return Reply::bare();
}

Reply setClientId(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    Broker::Connection* c = connectionOf(srv, link);
    if (!c) return notLoggedIn();
    std::string id = f.props.text("clid").value_or("");
    // An empty ID, or one held by another live connection, fails with 2.
    if (id.empty() || b.clientIdTaken(id, c->conid)) return Reply::fail(2);
    // A connection that already has a different ID fails with 1; setting the same ID again
    // succeeds.
    if (!c->clientId.empty() && c->clientId != id) return Reply::fail(1);
    c->clientId = id;
    // srv.mu is taken inside Broker::mu, as the lock order allows.
    std::lock_guard inner(srv.mu);
    link.clientId = id;
    return Reply::bare();
}

Reply createTemp(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    Broker::Connection* c = connectionOf(srv, link);
    if (!c) return notLoggedIn();
    std::string name = f.props.text("dest").value_or("");
    int type = static_cast<int>(f.props.integer("dtype").value_or(0));
    if (name.empty() || (type != 1 && type != 2)) return Reply::fail(3);
    auto it = b.tempDests.find(name);
    // A name owned by another connection is refused. The same connection may create it again,
    // which replaces its type and session.
    if (it != b.tempDests.end() && it->second.conid != c->conid) return Reply::fail(3);
    b.tempDests[name] = Broker::TempDest{type, c->conid, f.props.integer("sessid").value_or(0)};
    return Reply::bare();
}

Reply deleteTemp(TestServer::Impl& srv, Link& link, const ReceivedFrame& f) {
    Broker& b = *srv.broker;
    std::lock_guard lock(b.mu);
    Broker::Connection* c = connectionOf(srv, link);
    if (!c) return notLoggedIn();
    auto it = b.tempDests.find(f.props.text("dest").value_or(""));
    // Only the owning connection may delete a temporary destination.
    if (it == b.tempDests.end() || it->second.conid != c->conid) return Reply::fail(3);
    int type = it->second.type;
    // The name is copied because erasing the entry frees the key the iterator points to.
    std::string name = it->first;
    b.tempDests.erase(it);
    b.dropDest(type, name);
    return Reply::bare();
}

// Plain TCP links have no SSL layer to drop.
// The client leaves SSL after its login: everything the link wrote before
// this reply still goes out encrypted, the reply and all after it in plain.
Reply dropSsl(TestServer::Impl& srv, Link& link, const ReceivedFrame&) {
    if (!link.tls) return Reply::fail(1, std::string("Not an SSL link"));
    if (!srv.opt.ssl || !srv.opt.ssl->allowDropAfterAuth)
        return Reply::fail(1, std::string("This server keeps SSL links in SSL"));
    uint64_t mark;
    {
        std::lock_guard lock(link.outMu);
        // The counter is read under outMu so the mark agrees with the link's outgoing queue at
        // that moment.
        mark = link.accepted;
    }
    link.tls->dropAfter(mark);
    // Counts the drops for the control API.
    ++srv.sslDrops;
    return Reply::bare();
}

// The client asks for new SSL keys: it waits for this reply, the server
// renegotiates, and the client's reads complete it; request 57 ends it.
Reply renegotiateBegin(TestServer::Impl& srv, Link& link, const ReceivedFrame&) {
    if (!link.tls) return Reply::fail(1, std::string("Not an SSL link"));
    // The link is held weakly: if it is gone by the time the reply has been sent, no renegotiation
    // runs.
    return Reply::bare().followedBy([&srv, weak = link.self] {
        if (auto l = weak.lock()) srv.renegotiate(*l);
    });
}

// Only acknowledges the end; the server has nothing left to do.
Reply renegotiateEnd(TestServer::Impl&, Link& link, const ReceivedFrame&) {
    if (!link.tls) return Reply::fail(1, std::string("Not an SSL link"));
    return Reply::bare();
}

}  // namespace

// Binds each lifecycle request code to its handler; start and stop share one template.
void registerLifecycleHandlers(Dispatch& d) {
    d.handlers[wire::kLogin] = login;
    d.handlers[wire::kClose] = close;
    d.handlers[wire::kStart] = startStop<true>;
    d.handlers[wire::kStop] = startStop<false>;
    d.handlers[wire::kCreateSession] = createSession;
    d.handlers[wire::kCloseSession] = closeSession;
    d.handlers[wire::kSetClientId] = setClientId;
    d.handlers[wire::kCreateTemp] = createTemp;
    d.handlers[wire::kDeleteTemp] = deleteTemp;
    d.handlers[wire::kDropSsl] = dropSsl;
    d.handlers[wire::kRenegotiateBegin] = renegotiateBegin;
    d.handlers[wire::kRenegotiateEnd] = renegotiateEnd;
}

}  // namespace vexts
