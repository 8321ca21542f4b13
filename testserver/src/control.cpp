// The control API's broker part: flow-control and browsing settings, commit
// faults, injected deliveries and inspection of queues and consumers.
#include "server.h"
#include "wire.h"

#include "message/message.h"
#include "message/stream.h"

namespace vexts {

namespace {

// Builds a text message through the client library, writes it in wire form and parses that back
// into a StoredMessage, so injected messages look like ones a producer sent. It returns null when
// creating or writing fails. A destination is set only for types 1 and 2; any other type leaves
// the message without one. The library message is destroyed on both paths.
std::shared_ptr<StoredMessage> storedOf(const InjectedMessage& in) {
    vexaMsg m = nullptr;
    if (vexaTextMsg_Create(&m) != VEXA_OK) return nullptr;
    vexaTextMsg_SetText(m, in.text.c_str());
    vexaMsg_SetPriority(m, in.priority);
    vexaMsg_SetDeliveryMode(m, in.deliveryMode);
    vexaMsg_SetExpiration(m, in.expiration);
    if (!in.messageId.empty()) vexaMsg_SetMessageID(m, in.messageId.c_str());
    if (in.destType == 1 || in.destType == 2)
        vex::_vexaMsg_setDestinationRef(m, std::make_shared<vex::Destination>(in.destType, in.dest));
    vex::Stream s(128);
    std::shared_ptr<StoredMessage> out;
    if (vex::_vexaMsg_write(m, s) == VEXA_OK) out = parseStored(s.data(), s.size(), nullptr);
    vexaMsg_Destroy(m);
    return out;
}

}  // namespace

bool TestServer::addPreparedTransaction(int32_t formatId, const std::string& gtrid, const std::string& bqual,
                                        char state) {
    return vexts::addPreparedTransaction(*impl_->broker, formatId, gtrid, bqual, state);
}

size_t TestServer::preparedTransactions() const {
    std::lock_guard lock(impl_->broker->mu);
    return impl_->broker->prepared.size();
}

// A negative count is clamped to 0, which means no limit: setConsumerWindow(-5) stores 0 and
// consumers are never held back for credit.
void TestServer::setConsumerWindow(int64_t messages) {
    std::lock_guard lock(impl_->broker->mu);
    impl_->broker->window = messages < 0 ? 0 : messages;
}

void TestServer::setNoPrefetchQueues(bool on) {
    std::lock_guard lock(impl_->broker->mu);
    impl_->broker->noPrefetchQueues = on;
}

void TestServer::setBrowserPage(size_t ids) {
    std::lock_guard lock(impl_->broker->mu);
    // Zero is raised to 1, so every browser fetch still returns at least one sequence id.
    impl_->broker->browserPage = ids == 0 ? 1 : ids;
}

// Commits are answered with `err` and rolled back while the count stays positive.
void TestServer::failNextCommits(int count, int err) {
    std::lock_guard lock(impl_->broker->mu);
    impl_->broker->failCommits = count;
    impl_->broker->failCommitErr = err;
}

// Skips routing and writes each frame straight to the consumer's link. Each message is recorded as
// in flight and unacknowledged, so acknowledge, recover and close treat it like a routed delivery.
// Returns false for an unknown consumer or one without a link. A message that cannot be built
// stops the loop, but earlier frames have already gone out.
bool TestServer::deliverTo(int64_t consumerId, const std::vector<InjectedMessage>& messages) {
    Broker& b = *impl_->broker;
    std::lock_guard lock(b.mu);
    auto c = b.consumers.find(consumerId);
    if (c == b.consumers.end()) return false;
    auto link = linkOf(b, c->second.conid);
    if (!link) return false;
    for (const InjectedMessage& in : messages) {
        auto m = storedOf(in);
        if (!m) return false;
        // A nonzero seq from the caller is kept; 0 draws the next id. A given seq that equals one
        // already unacknowledged replaces that entry.
        m->seq = in.seq ? in.seq : b.nextSeq++;
        // A fresh order places the message after everything already listed if it is given back to
        // a list.
        m->order = b.nextOrder++;
        std::vector<uint8_t> frame;
        appendDelivery(frame, *m, in.requestId, c->second.sessid, in.deliveryCount, &consumerId, 1, m->seq);
        link->write(frame);
        // Counts against the consumer's flow-control window like any delivery, so the client must
        // return credit for it.
        c->second.inFlight++;
        c->second.unacked[m->seq] = Entry{m, in.deliveryCount};
    }
    return true;
}

// Sends a delivery frame to any link with session 0. No consumer's tables record it, so no
// acknowledgement or recovery refers back to it. Only drawing the sequence id needs `mu`; building
// and sending happen outside the lock.
void TestServer::sendDelivery(LinkId link, const std::vector<int64_t>& consumerIds, const InjectedMessage& in) {
    auto m = storedOf(in);
    if (!m) return;
    {
        std::lock_guard lock(impl_->broker->mu);
        m->seq = in.seq ? in.seq : impl_->broker->nextSeq++;
    }
    std::vector<uint8_t> frame;
    appendDelivery(frame, *m, in.requestId, 0, in.deliveryCount, consumerIds.data(), consumerIds.size(), m->seq);
    impl_->sendTo(link, frame);
}

// Expired messages are dropped first, so they are not counted. findDest does not create a queue,
// so an unknown name reports 0.
int64_t TestServer::queueDepth(const std::string& queue) const {
    Broker& b = *impl_->broker;
    std::lock_guard lock(b.mu);
    Broker::Dest* d = b.findDest(1, queue);
    if (!d) return 0;
    b.expire(*d);
    return static_cast<int64_t>(d->pending.size());
}

// Sums the unacknowledged tables of every receiver on a queue of this name; an unknown queue gives
// 0.
int64_t TestServer::unacknowledged(const std::string& queue) const {
    Broker& b = *impl_->broker;
    std::lock_guard lock(b.mu);
    int64_t n = 0;
    for (const auto& [id, c] : b.consumers)
        if (c.destType == 1 && c.dest == queue) n += static_cast<int64_t>(c.unacked.size());
    return n;
}

int64_t TestServer::durableDepth(const std::string& clientId, const std::string& name) const {
    Broker& b = *impl_->broker;
    std::lock_guard lock(b.mu);
    auto it = b.durables.find({clientId, name});
    // -1 tells a missing subscription apart from an empty one, which gives 0.
    return it == b.durables.end() ? -1 : static_cast<int64_t>(it->second.pending.size());
}

// A snapshot copied under `mu`; later changes do not show in it.
std::vector<ConsumerInfo> TestServer::consumers() const {
    Broker& b = *impl_->broker;
    std::lock_guard lock(b.mu);
    std::vector<ConsumerInfo> out;
    for (const auto& [id, c] : b.consumers) {
        ConsumerInfo i;
        i.id = id;
        i.sessid = c.sessid;
        i.conid = c.conid;
        i.dest = c.dest;
        i.destType = c.destType;
        // Empty for consumers that are not attached to a durable subscription.
        i.durable = c.durable ? c.durable->name : std::string();
        i.noLocal = c.noLocal;
        i.selector = c.selectorText;
        i.selbytes = c.selbytes;
        i.active = c.active;
        i.noPrefetch = c.noPrefetch;
        i.inFlight = c.inFlight;
        i.unacknowledged = static_cast<int64_t>(c.unacked.size());
        out.push_back(std::move(i));
    }
    return out;
}

}  // namespace vexts
