// Public entry points of producers: creation, the send forms of producers,
// queue senders and topic publishers, settings and close.
#include "api/call.h"
#include "vexa/internal/trace.h"
#include "vexa/producer.h"

namespace vex {
namespace {

vexa_status createProducer(const char* name, vexaSession session, vexaMsgProducer* out, vexaDestination destination,
                           bool sender) {
    return _vexaApi_session(session, name, true, [&](vexaSessionImpl& s) -> vexa_status {
        // *out is zeroed right after this check, so every later failure leaves 0 in it for the
        // caller.
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid arg."), VEXA_INVALID_ARG;
        *out = 0;
        // A destination of 0 means none: the type below then comes from the session. A nonzero
        // handle that fails to resolve is rejected before any producer is made.
        vexaDestinationArg dest;
        if (destination != 0 && !dest.resolve(destination))
            return _vexaLocalErrorString_Write(name, "Invalid Destination."), VEXA_INVALID_DESTINATION;
        int32_t destType = dest.dest() ? dest.dest()->type : s.type;
        // The kind is chosen from the sender flag and the type. A queue sender always gets 2.
        // Otherwise type 2 gives 1, type 1 gives 2 and any other type gives 0. For example, a
        // plain producer with no destination on a session of type 1 gets 2, the same as a queue
        // sender.
        int32_t kind = sender ? 2 : destType == 2 ? 1 : destType == 1 ? 2 : 0;
        vexaProducerPtr p;
        vexa_status st = s.createProducer(dest.dest(), kind, &p);
        if (st != VEXA_OK) return st;
        uint32_t number = 0;
        // If the producer cannot be given a handle number, it is closed in its session again. This
        // way no open producer is left that the caller holds no handle for.
        if ((st = _vexaProducer_register(p, &number)) != VEXA_OK) {
            s.closeProducer(p);
            return st;
        }
        *out = number;
        return VEXA_OK;
    });
}

// Common body of all twelve send and publish forms. toDestination selects whether the destination
// argument is used. extended selects whether the caller's delivery mode, priority and time to live
// are used, or the producer's current settings.
vexa_status send(const char* name, vexaMsgProducer producer, vexaDestination destination, bool toDestination,
                 vexaMsg message, bool extended, int32_t deliveryMode, int32_t priority, int64_t timeToLive) {
    return _vexaApi_producer(producer, name, [&](const vexaProducerPtr& p) -> vexa_status {
        // The message is checked before the destination, so a bad message reports VEXA_INVALID_MSG
        // even when the destination is also bad.
        if (!_vexaMsg_isValid(message)) return _vexaLocalErrorString_Write(name, "Invalid message."), VEXA_INVALID_MSG;
        // Stays empty when toDestination is false or the destination is 0. A nonzero destination
        // that fails to resolve is rejected.
        DestinationRef dest;
        if (toDestination) {
            vexaDestinationArg arg;
            if (destination != 0 && !arg.resolve(destination))
                return _vexaLocalErrorString_Write(name, "Invalid Destination."), VEXA_INVALID_DESTINATION;
            dest = arg.dest();
        }
        // Non-extended forms ignore the three values passed in, which their callers give as zeros.
        // They take the producer's settings under the producer mutex, so all three come from the
        // same moment even while a setter runs.
        if (!extended) {
            std::lock_guard<std::mutex> g(p->mutex);
            deliveryMode = p->deliveryMode;
            priority = p->priority;
            timeToLive = p->timeToLive;
        }
        // extended is passed on too, along with whichever values were chosen above.
        return _vexaMsgProducer_publish(*p, dest, message, deliveryMode, priority, timeToLive, extended);
    });
}

// Runs a getter or setter on an open producer.
template <class Body>
vexa_status setting(const char* name, vexaMsgProducer producer, const void* out, Body body) {
    // The out pointer is only tested for null: getters pass their result pointer and setters pass
    // &kSet. The body runs with the producer mutex held, and only while neither the producer nor
    // its session is marked closed. Each setting is therefore read and written under the same
    // mutex that send uses to read the defaults.
    return _vexaApi_producer(producer, name, [&](const vexaProducerPtr& p) -> vexa_status {
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid arg."), VEXA_INVALID_ARG;
        std::lock_guard<std::mutex> g(p->mutex);
        if (p->closed || p->session->closed)
            return _vexaLocalErrorString_Write(name, "Producer is closed"), VEXA_ILLEGAL_STATE;
        return body(*p);
    });
}

// Writes nothing when the session trace level is 0. Otherwise it writes one line such as "Producer
// Set Priority=7", then the connection, session and producer ids. Setters call it while the
// producer mutex is held.
void traceSetting(vexaProducerImpl& p, const char* setting, const std::string& value) {
    int32_t t = p.session->traceLevel();
    if (!t) return;
    _vexClientTrace(t, "%s conn=%lld sess=%lld prod=%lld",
                    ("Producer Set " + std::string(setting) + "=" + value).c_str(),
                    static_cast<long long>(p.session->connection->connectionId.load()),
                    static_cast<long long>(p.session->id), static_cast<long long>(p.id));
}

// Text for boolean settings in trace lines.
const char* flagText(bool on) { return on ? "true" : "false"; }

const int kSet = 1;  // a non-null marker for setters, which have no out-parameter

}  // namespace
}  // namespace vex

using namespace vex;

extern "C" {

// Creates a producer that is not a queue sender. Its kind comes from the destination's type or,
// with destination 0, from the session's type.
vexa_status vexaSession_CreateProducer(vexaSession session, vexaMsgProducer* producer, vexaDestination destination) {
    return createProducer("vexaSession_CreateProducer", session, producer, destination, false);
}

// Same path with the sender flag set, so the kind is 2 whatever the queue's type.
vexa_status vexaQueueSession_CreateSender(vexaQueueSession session, vexaQueueSender* sender, vexaQueue queue) {
    return createProducer("vexaQueueSession_CreateSender", session, sender, queue, true);
}

vexa_status vexaSession_CreateAsyncProducer(vexaSession session, vexaMsgProducer* producer,
                                            vexaDestination destination) {
    (void)session;
    (void)producer;
    (void)destination;
    _vexaLocalErrorStorage_Clear();
    return VEXA_NOT_IMPLEMENTED;
}

// Uses the producer's delivery mode, priority and time to live; the zeros passed here are replaced
// in send.
vexa_status vexaMsgProducer_Send(vexaMsgProducer producer, vexaMsg message) {
    return send("vexaMsgProducer_Send", producer, 0, false, message, false, 0, 0, 0);
}
// These values go to the publish step as given; this file makes no range check on them.
vexa_status vexaMsgProducer_SendEx(vexaMsgProducer producer, vexaMsg message, int32_t deliveryMode, int32_t priority,
                                   int64_t timeToLive) {
    return send("vexaMsgProducer_SendEx", producer, 0, false, message, true, deliveryMode, priority, timeToLive);
}
// Sends to the given destination with the producer's settings; a destination of 0 leaves the
// reference empty.
vexa_status vexaMsgProducer_SendToDestination(vexaMsgProducer producer, vexaDestination destination, vexaMsg message) {
    return send("vexaMsgProducer_SendToDestination", producer, destination, true, message, false, 0, 0, 0);
}
vexa_status vexaMsgProducer_SendToDestinationEx(vexaMsgProducer producer, vexaDestination destination, vexaMsg message,
                                                int32_t deliveryMode, int32_t priority, int64_t timeToLive) {
    return send("vexaMsgProducer_SendToDestinationEx", producer, destination, true, message, true, deliveryMode,
                priority, timeToLive);
}
// Each queue-sender form maps one to one onto a generic producer form through the same send
// helper.
vexa_status vexaQueueSender_Send(vexaQueueSender sender, vexaMsg message) {
    return send("vexaQueueSender_Send", sender, 0, false, message, false, 0, 0, 0);
}
vexa_status vexaQueueSender_SendEx(vexaQueueSender sender, vexaMsg message, int32_t deliveryMode, int32_t priority,
                                   int64_t timeToLive) {
    return send("vexaQueueSender_SendEx", sender, 0, false, message, true, deliveryMode, priority, timeToLive);
}
vexa_status vexaQueueSender_SendToQueue(vexaQueueSender sender, vexaQueue queue, vexaMsg message) {
    return send("vexaQueueSender_SendToQueue", sender, queue, true, message, false, 0, 0, 0);
}
vexa_status vexaQueueSender_SendToQueueEx(vexaQueueSender sender, vexaQueue queue, vexaMsg message,
                                          int32_t deliveryMode, int32_t priority, int64_t timeToLive) {
    return send("vexaQueueSender_SendToQueueEx", sender, queue, true, message, true, deliveryMode, priority,
                timeToLive);
}
// Publisher forms follow the same mapping, with a topic as the destination argument.
vexa_status vexaTopicPublisher_Publish(vexaTopicPublisher publisher, vexaMsg message) {
    return send("vexaTopicPublisher_Publish", publisher, 0, false, message, false, 0, 0, 0);
}
vexa_status vexaTopicPublisher_PublishEx(vexaTopicPublisher publisher, vexaMsg message, int32_t deliveryMode,
                                         int32_t priority, int64_t timeToLive) {
    return send("vexaTopicPublisher_PublishEx", publisher, 0, false, message, true, deliveryMode, priority,
                timeToLive);
}
vexa_status vexaTopicPublisher_PublishToTopic(vexaTopicPublisher publisher, vexaTopic topic, vexaMsg message) {
    return send("vexaTopicPublisher_PublishToTopic", publisher, topic, true, message, false, 0, 0, 0);
}
vexa_status vexaTopicPublisher_PublishToTopicEx(vexaTopicPublisher publisher, vexaTopic topic, vexaMsg message,
                                                int32_t deliveryMode, int32_t priority, int64_t timeToLive) {
    return send("vexaTopicPublisher_PublishToTopicEx", publisher, topic, true, message, true, deliveryMode, priority,
                timeToLive);
}

// Closing an already closed handle is a no-op. If the handle is marked closed and no longer
// verifies as a producer, pending error text is cleared and VEXA_OK is returned.
vexa_status vexaMsgProducer_Close(vexaMsgProducer producer) {
    static const char* const kName = "vexaMsgProducer_Close";
    if (_vexaHandle_wasClosed(producer) && _vexaObjectId_Verify(producer, VEXA_KIND_PRODUCER) != VEXA_OK) {
        _vexaLocalErrorStorage_Clear();
        return VEXA_OK;
    }
    return _vexaApi_producer(producer, kName, [&](const vexaProducerPtr& p) {
        // The producer is closed through its session first, then its creation handle is released.
        // The close status is returned, but the handle is released whatever that status is.
        vexa_status st = p->session->closeProducer(p);
        _vexaHandle_releaseCreation(p->handle, VEXA_KIND_PRODUCER, p->handleReleased);
        return st;
    });
}

// Validation runs inside the locked body, after the closed check. So an invalid value on a closed
// producer reports VEXA_ILLEGAL_STATE, not VEXA_INVALID_ARG.
vexa_status vexaMsgProducer_SetDeliveryMode(vexaMsgProducer producer, int32_t deliveryMode) {
    static const char* const kName = "vexaMsgProducer_SetDeliveryMode";
    return setting(kName, producer, &kSet, [&](vexaProducerImpl& p) -> vexa_status {
        // _vexa_checkDeliveryMode decides which values are allowed; on rejection the stored mode
        // is unchanged.
        if (!_vexa_checkDeliveryMode(deliveryMode))
            return _vexaLocalErrorString_Write(kName, "Invalid delivery mode."), VEXA_INVALID_ARG;
        p.deliveryMode = deliveryMode;
        traceSetting(p, "DeliveryMode", std::to_string(deliveryMode));
        return VEXA_OK;
    });
}
vexa_status vexaMsgProducer_GetDeliveryMode(vexaMsgProducer producer, int32_t* deliveryMode) {
    return setting("vexaMsgProducer_GetDeliveryMode", producer, deliveryMode,
                   [&](vexaProducerImpl& p) { return *deliveryMode = p.deliveryMode, VEXA_OK; });
}
vexa_status vexaMsgProducer_SetPriority(vexaMsgProducer producer, int32_t priority) {
    static const char* const kName = "vexaMsgProducer_SetPriority";
    return setting(kName, producer, &kSet, [&](vexaProducerImpl& p) -> vexa_status {
        // Priority must lie in 0..9 inclusive; for example 10 or -1 is rejected and the old value
        // kept.
        if (priority < 0 || priority > 9) return _vexaLocalErrorString_Write(kName, "Invalid priority."), VEXA_INVALID_ARG;
        p.priority = priority;
        traceSetting(p, "Priority", std::to_string(priority));
        return VEXA_OK;
    });
}
vexa_status vexaMsgProducer_GetPriority(vexaMsgProducer producer, int32_t* priority) {
    return setting("vexaMsgProducer_GetPriority", producer, priority,
                   [&](vexaProducerImpl& p) { return *priority = p.priority, VEXA_OK; });
}
vexa_status vexaMsgProducer_SetTimeToLive(vexaMsgProducer producer, int64_t timeToLive) {
    static const char* const kName = "vexaMsgProducer_SetTimeToLive";
    return setting(kName, producer, &kSet, [&](vexaProducerImpl& p) -> vexa_status {
        // Zero is accepted; only negative values are rejected.
        if (timeToLive < 0) return _vexaLocalErrorString_Write(kName, "Negative value"), VEXA_INVALID_ARG;
        p.timeToLive = timeToLive;
        traceSetting(p, "TimeToLive", std::to_string(timeToLive));
        return VEXA_OK;
    });
}
vexa_status vexaMsgProducer_GetTimeToLive(vexaMsgProducer producer, int64_t* timeToLive) {
    return setting("vexaMsgProducer_GetTimeToLive", producer, timeToLive,
                   [&](vexaProducerImpl& p) { return *timeToLive = p.timeToLive, VEXA_OK; });
}
vexa_status vexaMsgProducer_SetDisableMessageID(vexaMsgProducer producer, vexa_bool disable) {
    return setting("vexaMsgProducer_SetDisableMessageID", producer, &kSet, [&](vexaProducerImpl& p) {
        // Any nonzero result of _vexa_boolBits counts as true and is stored as a plain bool.
        p.disableMessageId = _vexa_boolBits(disable) != 0;
        traceSetting(p, "DisableMessageId", flagText(p.disableMessageId));
        return VEXA_OK;
    });
}
vexa_status vexaMsgProducer_GetDisableMessageID(vexaMsgProducer producer, vexa_bool* disable) {
    return setting("vexaMsgProducer_GetDisableMessageID", producer, disable, [&](vexaProducerImpl& p) {
        // The stored bool is mapped back to VEXA_TRUE or VEXA_FALSE, so the getter yields one of
        // those two even if a setter received some other nonzero value.
        return *disable = p.disableMessageId ? VEXA_TRUE : VEXA_FALSE, VEXA_OK;
    });
}
vexa_status vexaMsgProducer_SetDisableMessageTimestamp(vexaMsgProducer producer, vexa_bool disable) {
    return setting("vexaMsgProducer_SetDisableMessageTimestamp", producer, &kSet, [&](vexaProducerImpl& p) {
        p.disableTimestamp = _vexa_boolBits(disable) != 0;
        traceSetting(p, "DisableTimeStamp", flagText(p.disableTimestamp));
        return VEXA_OK;
    });
}
vexa_status vexaMsgProducer_GetDisableMessageTimestamp(vexaMsgProducer producer, vexa_bool* disable) {
    return setting("vexaMsgProducer_GetDisableMessageTimestamp", producer, disable, [&](vexaProducerImpl& p) {
        return *disable = p.disableTimestamp ? VEXA_TRUE : VEXA_FALSE, VEXA_OK;
    });
}
vexa_status vexaMsgProducer_SetNPSendCheckMode(vexaMsgProducer producer, int32_t mode) {
    static const char* const kName = "vexaMsgProducer_SetNPSendCheckMode";
    return setting(kName, producer, &kSet, [&](vexaProducerImpl& p) -> vexa_status {
        // Modes 0 through 5 are accepted. Unlike the other setters, this one writes no trace line.
        if (mode < 0 || mode > 5) return _vexaLocalErrorString_Write(kName, "Invalid mode"), VEXA_INVALID_ARG;
        p.npCheckMode = mode;
        return VEXA_OK;
    });
}
vexa_status vexaMsgProducer_GetNPSendCheckMode(vexaMsgProducer producer, int32_t* mode) {
    return setting("vexaMsgProducer_GetNPSendCheckMode", producer, mode,
                   [&](vexaProducerImpl& p) { return *mode = p.npCheckMode, VEXA_OK; });
}

// Returns the handle of the destination held by the producer. It runs on the getter path, so it
// fails on a closed producer or session.
vexa_status vexaQueueSender_GetQueue(vexaQueueSender sender, vexaQueue* queue) {
    return setting("vexaQueueSender_GetQueue", sender, queue,
                   [&](vexaProducerImpl& p) { return *queue = _vexaDestination_handleOf(p.destination), VEXA_OK; });
}
vexa_status vexaTopicPublisher_GetTopic(vexaTopicPublisher publisher, vexaTopic* topic) {
    return setting("vexaTopicPublisher_GetTopic", publisher, topic,
                   [&](vexaProducerImpl& p) { return *topic = _vexaDestination_handleOf(p.destination), VEXA_OK; });
}

vexa_status vexaMsgProducer_RecoverSend(vexaMsgProducer producer) {
    (void)producer;
    _vexaLocalErrorStorage_Clear();
    return VEXA_NOT_IMPLEMENTED;
}

}  // extern "C"
