// Public entry points of consumers and queue browsers.
#include "api/call.h"
#include "vexa/consumer.h"
#include "vexa/internal/trace.h"

namespace vex {
namespace {

// Shared by the three consumer-creating entry points and run under the session's handle mutex.
// `durableName` is null except for durable subscribers, and `topicOnly` makes the call refuse any
// destination whose type is not 2, the type `vexaTopic_Create` registers.
vexa_status createConsumer(const char* name, vexaSession session, vexaMsgConsumer* out, vexaDestination destination,
                           const char* selector, const char* durableName, bool noLocal, bool topicOnly) {
    return _vexaApi_session(session, name, true, [&](vexaSessionImpl& s) -> vexa_status {
        // The output is checked before it is zeroed, so every later failure leaves the caller
        // holding handle 0 rather than stale data.
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid arg."), VEXA_INVALID_ARG;
        *out = 0;
        // Holds a reference on the destination record until the lambda returns; the destructor
        // drops it on every path, including the early returns below.
        vexaDestinationArg dest;
        if (!dest.resolve(destination))
            return _vexaLocalErrorString_Write(name, "Invalid destination."), VEXA_INVALID_DESTINATION;
        // The type check comes after `resolve`, because `dest()` is only meaningful once the
        // handle has resolved to a live record.
        if (topicOnly && dest.dest()->type != 2)
            return _vexaLocalErrorString_Write(name, "Invalid destination."), VEXA_INVALID_DESTINATION;
        vexaConsumerPtr c;
        // `temp()` passes the record only when the destination is temporary and null otherwise, so
        // the session can tell the two cases apart.
        vexa_status st = s.createConsumer(dest.dest(), dest.temp(), selector, durableName, noLocal, &c);
        if (st != VEXA_OK) return st;
        uint32_t number = 0;
        // Creating the consumer and giving it a public handle number are separate steps. If
        // registration fails, the consumer is closed so that it is not left open with no handle
        // through which anyone could close it.
        if ((st = _vexaConsumer_register(c, &number)) != VEXA_OK) {
            s.closeConsumer(c);
            return st;
        }
        *out = number;
        return VEXA_OK;
    });
}

// Common body of the three receive entry points. `timeout` 0 comes from Receive, -1 from
// ReceiveNoWait, and a positive count of milliseconds from ReceiveTimeout; the value is handed to
// the session unchanged.
vexa_status receive(const char* name, vexaMsgConsumer consumer, vexaMsg* message, int64_t timeout) {
    // Unlocked, so that close and break from other threads reach a blocked receive.
    return _vexaApi_consumer(consumer, name, false, [&](const vexaConsumerPtr& c) -> vexa_status {
        if (message == nullptr) return _vexaLocalErrorString_Write(name, "Invalid arg."), VEXA_INVALID_ARG;
        *message = nullptr;
        vexaSessionImpl& s = *c->session;
        int32_t t = s.traceLevel();
        // The ids are read once, before the possibly blocking receive, so the "before" and "after"
        // trace lines report the same values.
        long long conid = s.connection->connectionId.load(), sess = s.id, cons = c->id.load();
        // Builds the trace suffix: -1 gives "NoWait" and every other value gives an empty suffix.
        const char* kind = timeout == -1 ? "NoWait" : "";
        if (t) {
            if (timeout > 0)
                _vexClientTrace(t, "before ReceiveTimeout conn=%lld sess=%lld cons=%lld timeout=%lld", conid, sess, cons,
                                static_cast<long long>(timeout));
            else
                _vexClientTrace(t, "before Receive%s conn=%lld sess=%lld cons=%lld", kind, conid, sess, cons);
        }
        // This call can block. The handle mutex is not held here, so Close and BreakFromReceive on
        // other threads can still reach this consumer while it waits.
        vexa_status st = s.receive(c, timeout, message);
        if (t) {
            // For example, timeout 500 yields "ReceiveTimeout", 0 yields "Receive" and -1 yields
            // "ReceiveNoWait".
            std::string what = timeout > 0 ? "ReceiveTimeout" : std::string("Receive") + kind;
            // The trace reads the message only when one was written; if none was, it logs "no msg
            // received" whatever the status was.
            if (*message != nullptr)
                _vexClientTrace(t, "after %s conn=%lld sess=%lld cons=%lld seqid=%llu msgid=%s", what.c_str(), conid,
                                sess, cons, static_cast<unsigned long long>((*message)->sequenceId),
                                (*message)->messageId.ptr ? (*message)->messageId.ptr : "{not set}");
            else
                _vexClientTrace(t, "after %s conn=%lld sess=%lld cons=%lld no msg received", what.c_str(), conid, sess,
                                cons);
        }
        // NOT_FOUND and TIMEOUT count as quiet in `_vexaApi_run`, so an empty receive returns its
        // status without recording any error text.
        return st;
    });
}

// Unlike consumers, a browser accepts only type 1, the type `vexaQueue_Create` registers. A
// destination that fails to resolve and one of the wrong type get the same error.
vexa_status createBrowser(const char* name, vexaSession session, vexaQueueBrowser* out, vexaQueue queue,
                          const char* selector) {
    return _vexaApi_session(session, name, true, [&](vexaSessionImpl& s) -> vexa_status {
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid arg."), VEXA_INVALID_ARG;
        *out = 0;
        vexaDestinationArg dest;
        if (!dest.resolve(queue) || dest.dest()->type != 1)
            return _vexaLocalErrorString_Write(name, "Invalid destination."), VEXA_INVALID_DESTINATION;
        vexaBrowserPtr b;
        vexa_status st = s.createBrowser(dest.dest(), dest.temp(), selector, &b);
        if (st != VEXA_OK) return st;
        uint32_t number = 0;
        // If registration fails, the new browser is closed so it does not outlive the failed call
        // with no handle.
        if ((st = _vexaBrowser_register(b, &number)) != VEXA_OK) {
            _vexaQueueBrowser_close(*b);
            return st;
        }
        *out = number;
        return VEXA_OK;
    });
}

}  // namespace
}  // namespace vex

using namespace vex;

extern "C" {

vexa_status vexaSession_CreateConsumer(vexaSession session, vexaMsgConsumer* consumer, vexaDestination destination,
                                       const char* selector, vexa_bool noLocal) {
    // `noLocal` is reduced to a plain bool through `_vexa_boolBits`. An ordinary consumer has no
    // durable name and accepts either destination type.
    return createConsumer("vexaSession_CreateConsumer", session, consumer, destination, selector, nullptr,
                          _vexa_boolBits(noLocal) != 0, false);
}

vexa_status vexaQueueSession_CreateReceiver(vexaQueueSession session, vexaQueueReceiver* receiver, vexaQueue queue,
                                            const char* selector) {
    // A queue receiver is always created with noLocal false.
    return createConsumer("vexaQueueSession_CreateReceiver", session, receiver, queue, selector, nullptr, false,
                          false);
}

vexa_status vexaSession_CreateDurableSubscriber(vexaSession session, vexaTopicSubscriber* subscriber,
                                                vexaTopic topic, const char* durableName, const char* selector,
                                                vexa_bool noLocal) {
    static const char* const kName = "vexaSession_CreateDurableSubscriber";
    // This check runs before `_vexaApi_run` is entered, so it clears the thread's error storage
    // itself, as the wrapper would have done, before writing its own text.
    if (durableName == nullptr || *durableName == '\0') {
        _vexaLocalErrorStorage_Clear();
        _vexaLocalErrorString_Write(kName, "Invalid durable name.");
        return VEXA_INVALID_ARG;
    }
    // `topicOnly` is true here, so a durable subscriber refuses any destination whose type is not
    // 2.
    return createConsumer(kName, session, subscriber, topic, selector, durableName, _vexa_boolBits(noLocal) != 0,
                          true);
}

vexa_status vexaMsgConsumer_Receive(vexaMsgConsumer consumer, vexaMsg* message) {
    // Timeout 0 selects the plain blocking receive path.
    return receive("vexaMsgConsumer_Receive", consumer, message, 0);
}

vexa_status vexaMsgConsumer_ReceiveTimeout(vexaMsgConsumer consumer, vexaMsg* message, int64_t milliseconds) {
    static const char* const kName = "vexaMsgConsumer_ReceiveTimeout";
    // Negative values are refused here because `receive` treats -1 as NoWait; without this check,
    // a caller passing -1 would silently get NoWait behaviour.
    if (milliseconds < 0) {
        _vexaLocalErrorStorage_Clear();
        _vexaLocalErrorString_Write(kName, "Negative timeout.");
        return VEXA_INVALID_ARG;
    }
    return receive(kName, consumer, message, milliseconds);
}

vexa_status vexaMsgConsumer_ReceiveNoWait(vexaMsgConsumer consumer, vexaMsg* message) {
    // -1 is the NoWait marker that `receive` uses to pick its trace wording.
    return receive("vexaMsgConsumer_ReceiveNoWait", consumer, message, -1);
}

vexa_status vexaMsgConsumer_SetMsgListener(vexaMsgConsumer consumer, vexaMsgListener listener, void* closure) {
    static const char* const kName = "vexaMsgConsumer_SetMsgListener";
    // This runs without the handle mutex, the same mode receive and close use.
    return _vexaApi_consumer(consumer, kName, false, [&](const vexaConsumerPtr& c) {
        return c->session->setListener(c, listener, closure);
    });
}

vexa_status vexaMsgConsumer_GetMsgListener(vexaMsgConsumer consumer, vexaMsgListener* listener, void** closure) {
    static const char* const kName = "vexaMsgConsumer_GetMsgListener";
    return _vexaApi_consumer(consumer, kName, true, [&](const vexaConsumerPtr& c) -> vexa_status {
        if (listener == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        // A consumer that is closed but still has a valid handle reports ILLEGAL_STATE rather than
        // an invalid handle.
        if (c->closed) return _vexaLocalErrorString_Write(kName, "Consumer is closed."), VEXA_ILLEGAL_STATE;
        *listener = c->listener;
        // `closure` is optional; only `listener` must be non-null.
        if (closure != nullptr) *closure = c->closure;
        return VEXA_OK;
    });
}

vexa_status vexaMsgConsumer_GetMsgSelector(vexaMsgConsumer consumer, const char** selector) {
    static const char* const kName = "vexaMsgConsumer_GetMsgSelector";
    return _vexaApi_consumer(consumer, kName, true, [&](const vexaConsumerPtr& c) -> vexa_status {
        if (selector == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        if (c->closed) return _vexaLocalErrorString_Write(kName, "Consumer is closed."), VEXA_ILLEGAL_STATE;
        *selector = c->selector ? c->selector->c_str() : nullptr;
        return VEXA_OK;
    });
}

vexa_status vexaMsgConsumer_Close(vexaMsgConsumer consumer) {
    static const char* const kName = "vexaMsgConsumer_Close";
    // A handle that was already closed and no longer verifies makes Close report success, so
    // closing twice is harmless. This path skips `_vexaApi_run`, so it clears the error storage
    // itself.
    if (_vexaHandle_wasClosed(consumer) && _vexaObjectId_Verify(consumer, VEXA_KIND_CONSUMER) != VEXA_OK) {
        _vexaLocalErrorStorage_Clear();
        return VEXA_OK;
    }
    // This runs unlocked: per the wrapper's rule, close blocks on other threads and must not hold
    // the handle mutex.
    return _vexaApi_consumer(consumer, kName, false, [&](const vexaConsumerPtr& c) {
        vexa_status st = c->session->closeConsumer(c);
        // The creation hold on the handle is released only after the session has closed the
        // consumer, whatever status the close returned.
        _vexaHandle_releaseCreation(c->handle, VEXA_KIND_CONSUMER, c->handleReleased);
        return st;
    });
}

vexa_status vexaMsgConsumer_BreakFromReceive(vexaMsgConsumer consumer) {
    // This runs unlocked so it can reach a receive blocked on another thread; it reports OK
    // whatever `breakReceive` does.
    return _vexaApi_consumer(consumer, "vexaMsgConsumer_BreakFromReceive", false, [&](const vexaConsumerPtr& c) {
        c->session->breakReceive(c);
        return VEXA_OK;
    });
}

vexa_status vexaSession_CreateBrowser(vexaSession session, vexaQueueBrowser* browser, vexaQueue queue,
                                      const char* selector) {
    return createBrowser("vexaSession_CreateBrowser", session, browser, queue, selector);
}

vexa_status vexaQueueSession_CreateBrowser(vexaQueueSession session, vexaQueueBrowser* browser, vexaQueue queue,
                                           const char* selector) {
    return createBrowser("vexaQueueSession_CreateBrowser", session, browser, queue, selector);
}

vexa_status vexaQueueBrowser_HasMoreElements(vexaQueueBrowser browser, vexa_bool* hasMore) {
    static const char* const kName = "vexaQueueBrowser_HasMoreElements";
    return _vexaApi_browser(browser, kName, [&](const vexaBrowserPtr& b) -> vexa_status {
        if (hasMore == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        bool more = false;
        // `*hasMore` is written even when the check fails, and then reads false because `more`
        // starts false.
        vexa_status st = _vexaQueueBrowser_hasMoreElements(*b, &more);
        *hasMore = more ? VEXA_TRUE : VEXA_FALSE;
        return st;
    });
}

vexa_status vexaQueueBrowser_GetNext(vexaQueueBrowser browser, vexaMsg* message) {
    static const char* const kName = "vexaQueueBrowser_GetNext";
    return _vexaApi_browser(browser, kName, [&](const vexaBrowserPtr& b) -> vexa_status {
        if (message == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        *message = nullptr;
        bool more = false;
        // Any failure from the look-ahead check is returned as is. Only after it succeeds is
        // `b->ahead` read, under the browser's own mutex.
        vexa_status st = _vexaQueueBrowser_hasMoreElements(*b, &more);
        if (st != VEXA_OK) return st;
        std::lock_guard<std::mutex> g(b->mutex);
        if (b->ahead == nullptr) {
            // A browser that failed ends like an empty queue; the reason stays readable.
            if (!b->failure.empty()) _vexaLocalErrorString_Write(kName, "%s", b->failure.c_str());
            // NOT_FOUND is quiet, so `_vexaApi_run` records no text. The failure reason written
            // just above is therefore the only error text the caller sees.
            return VEXA_NOT_FOUND;
        }
        *message = b->ahead;
        b->ahead = nullptr;
        return VEXA_OK;
    });
}

vexa_status vexaQueueBrowser_GetQueue(vexaQueueBrowser browser, vexaQueue* queue) {
    static const char* const kName = "vexaQueueBrowser_GetQueue";
    return _vexaApi_browser(browser, kName, [&](const vexaBrowserPtr& b) -> vexa_status {
        if (queue == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        *queue = _vexaDestination_handleOf(b->queue);
        return VEXA_OK;
    });
}

vexa_status vexaQueueBrowser_GetMsgSelector(vexaQueueBrowser browser, const char** selector) {
    static const char* const kName = "vexaQueueBrowser_GetMsgSelector";
    return _vexaApi_browser(browser, kName, [&](const vexaBrowserPtr& b) -> vexa_status {
        if (selector == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        *selector = b->selector ? b->selector->c_str() : nullptr;
        return VEXA_OK;
    });
}

vexa_status vexaQueueBrowser_Close(vexaQueueBrowser browser) {
    static const char* const kName = "vexaQueueBrowser_Close";
    // This is the same double-close rule as for consumers: a stale, already-closed handle returns
    // OK with the error storage cleared.
    if (_vexaHandle_wasClosed(browser) && _vexaObjectId_Verify(browser, VEXA_KIND_BROWSER) != VEXA_OK) {
        _vexaLocalErrorStorage_Clear();
        return VEXA_OK;
    }
    return _vexaApi_browser(browser, kName, [&](const vexaBrowserPtr& b) {
        // The browser is closed before its creation hold on the handle is released, and the call
        // reports OK whatever close did.
        _vexaQueueBrowser_close(*b);
        _vexaHandle_releaseCreation(b->handle, VEXA_KIND_BROWSER, b->handleReleased);
        return VEXA_OK;
    });
}

}  // extern "C"
