// Sessions, consumers, producers and browsers: the records behind the
// session-family handles and the internal operations of each.
//
// Ownership: the records are shared. A handle record (kind 14, 9, 12 or 13)
// holds the application's reference; the connection's tables, the session's
// lists, received messages and the dispatcher thread hold theirs.
//
// Locks, outermost first: the handle's mutex (public calls), the session
// mutex (requests), the session lock (queues, dispatch and receive state),
// then the delivered and acknowledgement mutexes. No frame is written while
// the session lock is held, so that the reader thread can always post.
#pragma once

#include "client/destination.h"
#include "client/handles.h"
#include "client/msgqueue.h"
#include "foundation/handles.h"
#include "foundation/threads.h"
#include "message/message.h"
#include "message/stream.h"
#include "transport/connection.h"
#include "vexa/consumer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vex {

class vexaSessionImpl;
class vexaConsumerImpl;
class vexaProducerImpl;
class vexaBrowserImpl;
using vexaSessionPtr = std::shared_ptr<vexaSessionImpl>;
using vexaConsumerPtr = std::shared_ptr<vexaConsumerImpl>;
using vexaProducerPtr = std::shared_ptr<vexaProducerImpl>;
using vexaBrowserPtr = std::shared_ptr<vexaBrowserImpl>;

// Frame kinds of sessions, producers and consumers.
enum : uint8_t {
    kFrameAcknowledge = 9,
    kFrameFlowCredit = 10,
    kFrameCloseSession = 17,
    kFrameRecover = 18,
    kFrameCommit = 19,
    kFrameRollback = 20,
    kFrameCreateConsumer = 21,
    kFrameCloseConsumer = 22,
    kFrameCreateProducer = 23,
    kFrameCloseProducer = 24,
    kFrameUnsubscribe = 25,
    kFrameStartDelivery = 27,
    kFrameStopDelivery = 28,
    kFrameReceiveSync = 29,
    kFrameCreateBrowser = 32,
    kFrameBrowserFetch = 34,
    kFrameCreateTempDest = 45,
};

// One message handed to the application and not yet acknowledged.
struct vexaDeliveredEntry {
    int64_t consumerId = 0;
    uint64_t sequenceId = 0;
    int32_t serial = 0;
    bool queueOrDurable = false;
    const void* transaction = nullptr;  // the XA transaction it was tagged with
};

// ---- handle records ----

struct vexaSessionHandle : vexaObjectId {
    vexaSessionPtr session;
};
struct vexaConsumerHandle : vexaObjectId {
    vexaConsumerPtr consumer;
};
struct vexaProducerHandle : vexaObjectId {
    vexaProducerPtr producer;
};
struct vexaBrowserHandle : vexaObjectId {
    vexaBrowserPtr browser;
};

// ---- consumers ----

class vexaConsumerImpl : public vexaConsumerSink, public std::enable_shared_from_this<vexaConsumerImpl> {
public:
    ~vexaConsumerImpl() override;
    bool sinkClosed() const override { return closed.load(); }
    void sinkDeliver(vexaMsg message) override;

    vexaSessionPtr session;
    DestinationRef destination;
    vexaDestinationImpl* tempDest = nullptr;  // counted receiver, reference held
    std::optional<std::string> selector;
    std::optional<std::string> durableName;
    bool noLocal = false;
    std::atomic<int64_t> id{0};
    uint32_t handle = 0;
    std::atomic<bool> handleReleased{false};
    bool isQueue = false;
    bool undelivered = false;  // reads "$sys.undelivered": nothing is dropped as expired
    std::atomic<bool> closed{false};

    // Under the session lock.
    vexaMsgListener listener = nullptr;
    void* closure = nullptr;
    vexaMsgQueue queue;
    int32_t consumed = 0;   // taken since the last credit
    int32_t threshold = 0;  // credit due at this count; 0 none
    bool routed = false, noPrefetch = false, newNoPrefetch = false;
    bool receiveStarted = false, receiveActive = false;
    int32_t activationId = -1;
    bool wasEmpty = false, hadMessage = false, breakFlag = false;
    bool inAsync = false;
};

// ---- producers ----

class vexaProducerImpl {
public:
    struct Flow {
        int32_t count = 0;
        int32_t bytes = 0;
        int64_t stamp = 0;
    };

    vexaSessionPtr session;
    DestinationRef destination;  // null for an unidentified producer
    int64_t id = 0;
    uint32_t handle = 0;
    std::atomic<bool> handleReleased{false};
    int32_t kind = 0;  // 0 producer, 1 publisher, 2 sender
    std::mutex mutex;
    bool disableMessageId = false, disableTimestamp = false;
    int32_t deliveryMode = 2, priority = 4;
    int64_t timeToLive = 0;
    int32_t npCheckMode = 0;
    std::atomic<bool> closed{false};
    Flow single;
    std::map<std::string, Flow> topicFlow, queueFlow;
};

// ---- browsers ----

class vexaBrowserImpl {
public:
    ~vexaBrowserImpl();
    vexaSessionPtr session;
    DestinationRef queue;
    vexaDestinationImpl* tempDest = nullptr;
    std::optional<std::string> selector;
    std::vector<uint8_t> selectorWire;
    uint32_t handle = 0;
    std::atomic<bool> handleReleased{false};
    std::mutex mutex;
    vexaMsg ahead = nullptr;                 // fetched, not yet handed out
    std::optional<std::vector<int64_t>> ids;  // still to fetch
    size_t next = 0;
    int64_t last = 0;
    int64_t emptyAt = 0;  // when the server last reported nothing (ms)
    bool emptyPending = false;
    bool closed = false, exhausted = false, undelivered = false;
    std::string failure;  // why the browser became exhausted, when it failed
};

// ---- sessions ----

class vexaSessionImpl : public vexaSessionSink,
                        public MsgSession,
                        public vexaDeferredWake,
                        public std::enable_shared_from_this<vexaSessionImpl> {
public:
    vexaSessionImpl(vexaConnectionImpl* connection, int64_t id, int32_t type, bool transacted, bool xa,
                    int32_t ackMode, const std::string& prefix);
    ~vexaSessionImpl() override;

    // vexaSessionSink
    bool sinkClosed() const override { return closed.load(); }
    void sinkStart() override { start(); }
    void sinkStop() override { stop(); }
    void sinkClose() override;
    void sinkSendPendingAcks() override { processDupsOkAcks(); }
    bool sinkTransactionUntouched() const override { return transacted && !sentOrDelivered.load(); }
    void sinkOnFTSwitch(Stream* consumerState) override { onFTSwitch(consumerState); }

    // MsgSession
    int64_t sessionId() const override { return id; }
    int serverProtocolLevel() const override;
    int64_t serverClockOffset() const override;
    vexa_status acknowledge(vexaMsg message) override;

    // ---- session ----
    void start();
    void stop();
    vexa_status close(bool afterFailure, bool byConnection);
    vexa_status commit();
    vexa_status rollback();
    vexa_status recover();
    vexa_status unsubscribe(const char* durableName);
    // Confirms up to `message` (client modes) or commits (transacted, null message).
    vexa_status confirm(vexaMsg message);
    void processDupsOkAcks();
    vexa_status createMessage(uint32_t bodyType, vexaMsg* out);
    vexa_status createTempDest(int32_t type, vexaDestination* out);
    // Whether the session may carry this destination type ("Session is a ... Session.").
    vexa_status checkDestinationType(int32_t destType, const char* caller);
    std::string tracePrefix() const;
    int32_t traceLevel() const;

    // ---- consumers ----
    vexa_status createConsumer(const DestinationRef& dest, vexaDestinationImpl* temp, const char* selector,
                               const char* durableName, bool noLocal, vexaConsumerPtr* out);
    vexa_status closeConsumer(const vexaConsumerPtr& consumer);
    // timeout: -1 no wait, 0 no limit, else milliseconds.
    vexa_status receive(const vexaConsumerPtr& consumer, int64_t timeout, vexaMsg* out);
    vexa_status setListener(const vexaConsumerPtr& consumer, vexaMsgListener listener, void* closure);
    void breakReceive(const vexaConsumerPtr& consumer);
    void postMessage(const vexaConsumerPtr& consumer, vexaMsg message);
    // The link's reader has served its read: receivers and the dispatcher look at the queue.
    void wakeNow() override;
    vexa_status startConsumerReceive(const vexaConsumerPtr& consumer);
    void stopConsumerReceive(const vexaConsumerPtr& consumer, bool forced);
    void replyToRid(const vexaConsumerPtr& consumer);

    // ---- producers ----
    vexa_status createProducer(const DestinationRef& dest, int32_t kind, vexaProducerPtr* out);
    vexa_status closeProducer(const vexaProducerPtr& producer);
    vexa_status publish(vexaProducerImpl& producer, vexaMsg message);

    // ---- browsers ----
    vexa_status createBrowser(const DestinationRef& queue, vexaDestinationImpl* temp, const char* selector,
                              vexaBrowserPtr* out);

    // ---- server sessions ----
    vexa_status setSessionListener(vexaMsgListener listener, void* closure);
    vexa_status runInternal();
    // The session's only consumer (null when it has none); several fail.
    vexa_status getTempConsumer(vexaConsumerPtr* consumer);

    // ---- XA hooks ----
    const void* getCurrentTransactionId() const;
    void setCurrentTransactionId(const void* transaction);
    void setXidAndWriteDelivered(Stream* stream, const void* transaction, bool write);
    std::vector<int64_t> getConsumersForXid(const void* transaction);
    void writeXARollbackMessages(Stream* stream, const void* transaction);
    void clearDeliveredForXid(const void* transaction);
    void onXARollbackReply(const void* transaction);

    // After a switch to another server: the consumer state for the login.
    void onFTSwitch(Stream* reconnectState);

    vexaConnectionImpl* const connection;  // reference held
    const int64_t id;
    const int32_t type;  // 0 generic, 1 queue, 2 topic
    const bool transacted;
    const bool xa;
    const int32_t ackMode;
    const bool explicitMode;
    const std::string prefix;
    const std::string stem;  // "ID:" + prefix + ":"
    const bool faultTolerant;
    uint32_t handle = 0;
    std::atomic<bool> handleReleased{false};

    std::atomic<bool> closed{false}, closedAfterFailure{false}, started{false}, recovering{false};
    std::atomic<bool> sentOrDelivered{false};
    std::atomic<bool> ftSwitched{false};

    // Diagnostics: messages waiting in a consumer's queue, and whether a
    // thread is blocked in a receive on this session.
    size_t queuedCount(const vexaConsumerImpl& consumer);
    bool receiverWaiting();

private:
    friend class vexaConsumerImpl;
    // Sends with no reply (the link's basic send).
    // `urgent` false: the frame may wait for the batch of a burst (a producer's
    // message, an acknowledgement without a credit).
    vexa_status sendNoReply(vexaMsg message, bool urgent = true);
    vexa_status sendFrameNoReply(const Stream& frame, bool urgent);
    vexa_status request(vexaMsg message, const char* caller, std::function<void(vexaMsg)> callback = nullptr);
    vexa_status simpleRequest(uint8_t kind, const char* caller, std::function<void(vexaMsg)> onSuccess);
    void addDelivered(const vexaConsumerPtr& consumer, vexaMsg message);
    void doAutoAcknowledge(const vexaConsumerPtr& consumer, uint64_t sequenceId, int32_t serial);
    vexa_status confirmEntry(const vexaConsumerPtr& consumer, uint64_t sequenceId, int32_t serial);
    void clearDelivered();
    void emptyQueues();
    // Under the lock: the message a consumer gives up, counting it as consumed.
    vexaMsg takeMessage(vexaConsumerImpl& consumer);
    // Under the lock: the consumer whose message the dispatcher takes next.
    vexaConsumerPtr nextAsyncConsumer();
    bool asyncReady() const;
    void dispatcherLoop();
    // Dispatches one message; false when the dispatcher must end.
    bool dispatchOne(bool block);
    // Starts or stops the dispatcher to match the listeners (session lock held
    // by `held`); a thread to join after unlocking is returned through `join`.
    void updateDispatcher(std::unique_lock<std::mutex>& held, vexaThread* join);
    bool isDispatcherThread() const;
    void waitForListener(std::unique_lock<std::mutex>& held, const vexaConsumerImpl* consumer);
    vexa_status sendAck(const std::vector<vexaDeliveredEntry>& entries, const vexaConsumerPtr& consumer,
                        bool* illegalState);
public:
    static void writePairs(Stream& s, const std::vector<vexaDeliveredEntry>& entries);

private:
    void giveCreditBack(const vexaConsumerPtr& consumer, int32_t credit);

    std::recursive_mutex mutex_;  // the session mutex: requests

    // The session lock.
    std::mutex lock_;
    std::condition_variable cond_;
    vexaMsgListener sessionListener_ = nullptr;
    void* sessionClosure_ = nullptr;
    std::list<vexaConsumerPtr> async_;  // consumers with listeners, in turn order
    vexaThread dispatcher_;
    bool dispatcherRunning_ = false;
    std::atomic<std::thread::id> dispatcherThread_{};
    bool receiving_ = false;  // a thread waits in a receive
    bool wakeDue_ = false;    // the link's reader holds back a wake-up for this session
    std::thread::id receiverThread_{};
    vexaConsumerImpl* dispatching_ = nullptr;  // whose listener runs
    uint64_t highestSequence_ = 0;
    uint64_t watermark_ = 0;
    bool xaRolledBack_ = false;
    std::unordered_map<uint64_t, int64_t> redelivered_;  // sequence id -> consumer, after a switch
    const void* transaction_ = nullptr;

    std::mutex consumersMutex_;
    std::vector<vexaConsumerPtr> consumers_;
    std::vector<vexaProducerPtr> producers_;

    std::mutex deliveredMutex_;
    std::vector<vexaDeliveredEntry> delivered_;
    std::map<int32_t, vexaDeliveredEntry> deliveredMap_;  // explicit modes, by serial

    std::mutex ackMutex_;
    Stream pending_{1024};
    int32_t pendingCount_ = 0;
};

// Creates a session on the connection and registers its handle.
vexa_status _vexaSession_Create(vexaConnectionImpl* connection, int32_t type, bool transacted, int32_t ackMode,
                                bool xa, vexaSession* out);

// Handle lookups for the entry points: the shared record behind a number.
vexaSessionPtr _vexaSession_get(uint32_t handle);

// Registers handle records for new objects.
vexa_status _vexaConsumer_register(const vexaConsumerPtr& consumer, uint32_t* out);
vexa_status _vexaProducer_register(const vexaProducerPtr& producer, uint32_t* out);
vexa_status _vexaBrowser_register(const vexaBrowserPtr& browser, uint32_t* out);

// Queue browser operations.
vexa_status _vexaQueueBrowser_hasMoreElements(vexaBrowserImpl& browser, bool* more);
void _vexaQueueBrowser_close(vexaBrowserImpl& browser);

// Producer sends: destination null uses the producer's own.
// The acknowledgement frame (type 9) of `entries` without a request ID:
// "sessid", then "consid" and "fcc" when a credit rides along (credit > 0),
// then "seqs"; `scratch` holds the pairs while they are written.
vexa_status _vexaSession_writeAckFrame(Stream& frame, Stream& scratch, int64_t sessionId, int64_t consumerId,
                                       int32_t credit, const std::vector<vexaDeliveredEntry>& entries);

vexa_status _vexaMsgProducer_publish(vexaProducerImpl& producer, const DestinationRef& destination,
                                     vexaMsg message, int32_t deliveryMode, int32_t priority, int64_t timeToLive,
                                     bool extended);

}  // namespace vex
