// Public entry points of connections and their metadata.
#include "foundation/error.h"
#include "foundation/closed_numbers.h"
#include "foundation/globals.h"
#include "foundation/handles.h"
#include "message/message.h"
#include "transport/conn_props.h"
#include "transport/connection.h"
#include "vexa/conn.h"
#include "vexa/internal/trace.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vex {
namespace {

// Numbers of connections the application closed, so that a second close
// still succeeds once the record is gone. Never destroyed.
vexaClosedNumbers& closedConnections() {
    // The set is created on first use and kept for the whole process. vexaConnection_Close records
    // a number here only when that close drops the creation reference, so a repeated close of the
    // same number finds it and returns VEXA_OK instead of an invalid-handle error.
    static auto* c = new vexaClosedNumbers;
    return *c;
}

// A looked-up connection or metadata object for the length of one call.
template <class T>
class KindRef {
public:
    // Releases only what lookup obtained, passing whether the handle was left locked. A lookup
    // that found the object but of the wrong kind has still set header_, so that object is
    // released here too.
    ~KindRef() {
        if (header_ != nullptr) _vexaObjectId_ReleaseEx(header_, locked_);
    }
    // keepLocked false still waits for a call in progress; `unlocked` does not.
    vexa_status lookup(uint32_t number, bool metadata, bool keepLocked = true, bool unlocked = false) {
        vexaObjectId* h = nullptr;
        vexa_status st = unlocked ? _vexaObjectId_GetUnlocked(number, VEXA_KIND_CONNECTION, &h)
                                  : _vexaObjectId_GetEx(number, VEXA_KIND_CONNECTION, &h, keepLocked);
        if (st != VEXA_OK) return st;
        header_ = static_cast<vexaConnKindHeader*>(h);
        // locked_ tells the destructor whether it must also give up the lock; it is true only for
        // keepLocked true with unlocked false.
        locked_ = keepLocked && !unlocked;
        // Connections and their metadata share VEXA_KIND_CONNECTION, so the isMetaData flag is
        // what tells them apart. A metadata number given to a connection call, or the reverse,
        // yields VEXA_INVALID_TYPE, which invalidHandle turns into VEXA_INVALID_ARG.
        if (header_->isMetaData != metadata) return VEXA_INVALID_TYPE;
        return VEXA_OK;
    }
    // Both accessors cast the common header to T, which is sound only after lookup returned
    // VEXA_OK with the matching metadata flag.
    T* operator->() const { return static_cast<T*>(header_); }
    T* get() const { return static_cast<T*>(header_); }

private:
    vexaConnKindHeader* header_ = nullptr;
    bool locked_ = false;
};

// Every entry point runs its body through this wrapper. The thread's error storage is cleared
// first, so a success leaves no stale text. Exceptions become statuses so none crosses the C
// boundary: std::bad_alloc becomes VEXA_NO_MEMORY and anything else VEXA_EXCEPTION. Any failing
// status also writes the entry's name to the local error string.
template <class F>
vexa_status api(const char* name, F&& body) {
    _vexaLocalErrorStorage_Clear();
    vexa_status st;
    try {
        st = body();
    } catch (const std::bad_alloc&) {
        st = VEXA_NO_MEMORY;
    } catch (...) {
        st = VEXA_EXCEPTION;
    }
    if (st != VEXA_OK) _vexaLocalErrorString_Write(name, nullptr);
    return st;
}

// VEXA_NOT_FOUND and VEXA_INVALID_TYPE both become VEXA_INVALID_ARG, and any other lookup status
// passes through unchanged. The text is always "Invalid connection handle".
vexa_status invalidHandle(const char* name, vexa_status st) {
    if (st == VEXA_NOT_FOUND || st == VEXA_INVALID_TYPE) st = VEXA_INVALID_ARG;
    return _vexaLocalErrorString_Write(name, "Invalid connection handle"), st;
}

// Shared by the four create entries, which pass type 0 for plain and 1 for queue connections. ssl
// and privateKeyPassword are read only when withSsl is true.
vexa_status createConnection(const char* name, vexaConnection* out, int32_t type, const char* url,
                             const char* clientId, const char* user, const char* password, vexaSSLParams ssl,
                             const char* privateKeyPassword, bool withSsl) {
    return api(name, [&]() -> vexa_status {
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid argument"), VEXA_INVALID_ARG;
        *out = 0;
        // The output was zeroed before anything else, so every later failure leaves the caller
        // with handle 0.
        vexaConnectionParams params;
        params.type = type;
        if (withSsl) {
            if (_vexaSSLParams_get(ssl, params.ssl) != VEXA_OK)
                return _vexaLocalErrorString_Write(name, "Invalid params."), VEXA_INVALID_ARG;
            // A null private-key password leaves params.privateKeyPassword empty.
            if (privateKeyPassword != nullptr) params.privateKeyPassword.assign(privateKeyPassword);
        }
        // The handle number reaches *out only when creation succeeds.
        return _vexaConnection_create(out, params, url, clientId, user, password);
    });
}

}  // namespace
}  // namespace vex

using namespace vex;

extern "C" {

vexa_status vexaConnection_Create(vexaConnection* connection, const char* url, const char* clientId, const char* user,
                                  const char* password) {
    return createConnection("vexaConnection_Create", connection, 0, url, clientId, user, password, 0, nullptr, false);
}

vexa_status vexaQueueConnection_Create(vexaQueueConnection* connection, const char* url, const char* clientId,
                                       const char* user, const char* password) {
    return createConnection("vexaQueueConnection_Create", connection, 1, url, clientId, user, password, 0, nullptr,
                            false);
}

// The SSL variants differ only in passing withSsl true, so the SSL parameters and the key password
// are copied into the creation parameters.
vexa_status vexaConnection_CreateSSL(vexaConnection* connection, const char* url, const char* clientId,
                                     const char* user, const char* password, vexaSSLParams params,
                                     const char* privateKeyPassword) {
    return createConnection("vexaConnection_CreateSSL", connection, 0, url, clientId, user, password, params,
                            privateKeyPassword, true);
}

vexa_status vexaQueueConnection_CreateSSL(vexaQueueConnection* connection, const char* url, const char* clientId,
                                          const char* user, const char* password, vexaSSLParams params,
                                          const char* privateKeyPassword) {
    return createConnection("vexaQueueConnection_CreateSSL", connection, 1, url, clientId, user, password, params,
                            privateKeyPassword, true);
}

vexa_status vexaConnection_Start(vexaConnection connection) {
    static const char* const kName = "vexaConnection_Start";
    return api(kName, [&]() -> vexa_status {
        KindRef<vexaConnectionImpl> c;
        // The default lookup keeps the handle's lock for the whole call.
        if (vexa_status st = c.lookup(connection, false); st != VEXA_OK) return invalidHandle(kName, st);
        return _vexaConnection_start(c.get());
    });
}

vexa_status vexaConnection_Stop(vexaConnection connection) {
    static const char* const kName = "vexaConnection_Stop";
    return api(kName, [&]() -> vexa_status {
        KindRef<vexaConnectionImpl> c;
        if (vexa_status st = c.lookup(connection, false); st != VEXA_OK) return invalidHandle(kName, st);
        return _vexaConnection_stop(c.get());
    });
}

vexa_status vexaConnection_Close(vexaConnection connection) {
    static const char* const kName = "vexaConnection_Close";
    return api(kName, [&]() -> vexa_status {
        KindRef<vexaConnectionImpl> c;
        // A number unknown to the handle table is still accepted when closedConnections remembers
        // it, which makes a repeated close succeed.
        if (vexa_status st = c.lookup(connection, false); st != VEXA_OK) {
            if (st == VEXA_NOT_FOUND && closedConnections().contains(connection)) return VEXA_OK;
            return invalidHandle(kName, st);
        }
        if (c->traceLevel)
            _vexClientTrace(c->traceLevel, "%sConnection Close conn=%lld", "",
                            static_cast<long long>(c->connectionId.load()));
        // With fromApi true, close releases the handle lock this lookup holds while sessions shut
        // down. With afterFailure false, it sends the close frame and drains queued frames. If the
        // connection was already closed (for example after a lost link), close returns VEXA_OK at
        // once and the code below still drops the creation reference.
        vexa_status st = _vexaConnection_close(c.get(), false, true);
        if (st != VEXA_OK) return st;
        // The flag is tested and set under connMutex, so only the first successful close gives up
        // the reference taken at creation, even when two threads close the same handle.
        bool release = false;
        {
            std::lock_guard<std::recursive_mutex> g(c->connMutex);
            release = !c->creationReleased;
            c->creationReleased = true;
        }
        // Read while the lookup still holds its own reference. waited repeats the drain limit that
        // close used: requestTimeout 0 gives 60000 ms.
        size_t unwritten = c->closeUnwritten;
        int32_t waited = c->requestTimeout > 0 ? c->requestTimeout : 60000;
        if (release) {
            // Remembered before the release, so a later close of this number finds it once the
            // handle record is gone.
            closedConnections().remember(connection);
            _vexaObjectId_ReleaseEx(c.get(), false);
        }
        // Closed all the same; the caller learns that frames were lost.
        if (unwritten > 0)
            return _vexaLocalErrorString_Write(kName,
                                               "Closed with %zu bytes of queued frames not written: the link "
                                               "broke or the server did not take them within %d ms",
                                               unwritten, waited),
                   VEXA_TIMEOUT;
        return VEXA_OK;
    });
}

vexa_status vexaConnection_GetClientId(vexaConnection connection, const char** clientId) {
    static const char* const kName = "vexaConnection_GetClientId";
    return api(kName, [&]() -> vexa_status {
        // The out pointer is checked before the lookup, so a bad argument is reported as such even
        // together with a bad handle.
        if (clientId == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid argument"), VEXA_INVALID_ARG;
        KindRef<vexaConnectionImpl> c;
        if (vexa_status st = c.lookup(connection, false); st != VEXA_OK) return invalidHandle(kName, st);
        std::lock_guard<std::recursive_mutex> g(c->connMutex);
        // The returned pointer refers to the connection's own stored string, and nothing is
        // allocated for the caller. It is null when no client id was given or set.
        if (c->closed) return _vexaLocalErrorString_Write(kName, "Connection closed."), VEXA_ILLEGAL_STATE;
        *clientId = c->clientId ? c->clientId->c_str() : nullptr;
        return VEXA_OK;
    });
}

vexa_status vexaConnection_SetClientId(vexaConnection connection, const char* clientId) {
    static const char* const kName = "vexaConnection_SetClientId";
    return api(kName, [&]() -> vexa_status {
        // An empty string is refused as well as null.
        if (clientId == nullptr || *clientId == '\0')
            return _vexaLocalErrorString_Write(kName, "Invalid argument"), VEXA_INVALID_ARG;
        KindRef<vexaConnectionImpl> c;
        if (vexa_status st = c.lookup(connection, false); st != VEXA_OK) return invalidHandle(kName, st);
        {
            std::lock_guard<std::recursive_mutex> g(c->connMutex);
            if (c->closed) return _vexaLocalErrorString_Write(kName, "Connection closed"), VEXA_ILLEGAL_STATE;
            // Setting is allowed only while clientIdSettable holds; Start, Stop,
            // SetExceptionListener and close all clear it. An existing id blocks the change unless
            // clientIdAssignable is true, and the login sets that flag only when the connection
            // had no id.
            if (!c->clientIdSettable || (c->clientId && !c->clientIdAssignable))
                return _vexaLocalErrorString_Write(kName, "Can not change client ID"), VEXA_ILLEGAL_STATE;
        }
        // connMutex was released at the end of the block above, so the blocking request below does
        // not hold the connection lock while it waits for the server.
        vexaMsg request = nullptr, reply = nullptr;
        // The request carries the new id in its "clid" property. Both messages are released
        // whatever the outcome.
        vexa_status st = _vexaMsg_createWithTypeRidPriority(&request, kFrameSetClientId, _vexa_GetResponseID(), 4);
        if (st != VEXA_OK) return st;
        _vexaProp_setString(request, "clid", clientId);
        st = _vexaConnection_request(c.get(), request, kName, &reply);
        _vexaMsg_ReleasedDebug(request);
        if (reply != nullptr) _vexaMsg_ReleasedDebug(reply);
        if (st != VEXA_OK) return st;
        // The id is stored only after the server accepted it. Both flags are then cleared, so any
        // later SetClientId fails with "Can not change client ID".
        std::lock_guard<std::recursive_mutex> g(c->connMutex);
        c->clientId = clientId;
        c->clientIdSettable = false;
        c->clientIdAssignable = false;
        return VEXA_OK;
    });
}

vexa_status vexaConnection_SetExceptionListener(vexaConnection connection, vexaExceptionListener listener,
                                                void* closure) {
    static const char* const kName = "vexaConnection_SetExceptionListener";
    return api(kName, [&]() -> vexa_status {
        KindRef<vexaConnectionImpl> c;
        if (vexa_status st = c.lookup(connection, false); st != VEXA_OK) return invalidHandle(kName, st);
        std::lock_guard<std::recursive_mutex> g(c->connMutex);
        if (c->closed) return _vexaLocalErrorString_Write(kName, "Connection is closed"), VEXA_ILLEGAL_STATE;
        // Registering a listener closes the window for SetClientId.
        c->clientIdSettable = false;
        {
            // listenerMutex guards the pair because the lost-link path reads it under that mutex
            // alone. Writing both under it means a reader never pairs one listener with another
            // listener's closure.
            std::lock_guard<std::mutex> l(c->listenerMutex);
            c->listener = listener;
            c->listenerClosure = closure;
        }
        if (c->traceLevel)
            _vexClientTrace(c->traceLevel, "Connection SetExceptionListener conn=%lld Listener=%s",
                            static_cast<long long>(c->connectionId.load()), listener ? "{set}" : "{not set}");
        return VEXA_OK;
    });
}

vexa_status vexaConnection_GetExceptionListener(vexaConnection connection, vexaExceptionListener* listener,
                                                void** closure) {
    static const char* const kName = "vexaConnection_GetExceptionListener";
    return api(kName, [&]() -> vexa_status {
        // Both out pointers are required.
        if (listener == nullptr || closure == nullptr)
            return _vexaLocalErrorString_Write(kName, "Invalid argument"), VEXA_INVALID_ARG;
        KindRef<vexaConnectionImpl> c;
        if (vexa_status st = c.lookup(connection, false); st != VEXA_OK) return invalidHandle(kName, st);
        // closed is read without connMutex. The pair is then copied under listenerMutex, the same
        // mutex SetExceptionListener writes it under.
        if (c->closed) return _vexaLocalErrorString_Write(kName, "Connection is closed."), VEXA_ILLEGAL_STATE;
        std::lock_guard<std::mutex> l(c->listenerMutex);
        *listener = c->listener;
        *closure = c->listenerClosure;
        return VEXA_OK;
    });
}

vexa_status vexaConnection_GetActiveURL(vexaConnection connection, char** url) {
    static const char* const kName = "vexaConnection_GetActiveURL";
    return api(kName, [&]() -> vexa_status {
        if (url == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid argument"), VEXA_INVALID_ARG;
        *url = nullptr;
        // No connection lock: an exception listener asks this on the reader
        // thread while another thread's request may hold the connection's
        // locks until the reader reads its reply. The URL list never changes.
        KindRef<vexaConnectionImpl> c;
        // Connection kind, with no lock kept and none waited for.
        if (vexa_status st = c.lookup(connection, false, false, true); st != VEXA_OK) return invalidHandle(kName, st);
        size_t index = c->activeUrl;
        // A closed connection or an index past the URL list returns VEXA_OK with *url left null,
        // so callers must check the pointer as well as the status.
        if (c->closed || index >= c->urls.size()) return VEXA_OK;
        const vexaURL& u = c->urls[index];
        std::string text = (u.protocol == 2 ? "ssl://" : "tcp://") + u.host + ":" + std::to_string(u.hostPort());
        *url = static_cast<char*>(std::malloc(text.size() + 1));
        // The string is allocated with malloc and handed to the caller, who releases it with free.
        if (*url == nullptr) return VEXA_NO_MEMORY;
        std::memcpy(*url, text.c_str(), text.size() + 1);
        return VEXA_OK;
    });
}

vexa_status vexaConnection_GetMetaData(vexaConnection connection, vexaConnectionMetaData* metaData) {
    static const char* const kName = "vexaConnection_GetMetaData";
    return api(kName, [&]() -> vexa_status {
        if (metaData == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid argument"), VEXA_INVALID_ARG;
        KindRef<vexaConnectionImpl> c;
        if (vexa_status st = c.lookup(connection, false); st != VEXA_OK) return invalidHandle(kName, st);
        // Close nulls c->metadata, so a closed connection reports illegal state here. Otherwise
        // the caller receives the metadata's own handle number, which the metadata functions below
        // look up.
        if (c->metadata == nullptr) return _vexaLocalErrorString_Write(kName, "Connection is closed"), VEXA_ILLEGAL_STATE;
        *metaData = _vexaObjectId_GetId(c->metadata);
        return VEXA_OK;
    });
}

}  // extern "C"

namespace {

// Runs `body` with the metadata and its connection (whose handle mutex is held).
template <class F>
vexa_status withMetaData(const char* name, vexaConnectionMetaData metaData, const void* out, F&& body) {
    // Shared by every metadata getter. The out pointer is checked first, the number must name a
    // metadata object, and the connection's recursive handle mutex is held while body runs.
    return api(name, [&]() -> vexa_status {
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid argument"), VEXA_INVALID_ARG;
        KindRef<vexaConnectionMetaDataImpl> md;
        if (vexa_status st = md.lookup(metaData, true); st != VEXA_OK) return invalidHandle(name, st);
        std::lock_guard<std::recursive_mutex> g(md->connection->vexaObjectId::mutex);
        return body(*md.get(), *md->connection);
    });
}

}  // namespace

extern "C" {

// The fixed version getters ignore both objects, but still fail for a bad handle or a null out
// pointer.
vexa_status vexaConnectionMetaData_GetVEXMajorVersion(vexaConnectionMetaData metaData, int32_t* version) {
    return withMetaData("vexaConnectionMetaData_GetVEXMajorVersion", metaData, version,
                        [&](auto&, auto&) { return *version = 1, VEXA_OK; });
}

vexa_status vexaConnectionMetaData_GetVEXMinorVersion(vexaConnectionMetaData metaData, int32_t* version) {
    return withMetaData("vexaConnectionMetaData_GetVEXMinorVersion", metaData, version,
                        [&](auto&, auto&) { return *version = 1, VEXA_OK; });
}

vexa_status vexaConnectionMetaData_GetVEXVersion(vexaConnectionMetaData metaData, const char** version) {
    return withMetaData("vexaConnectionMetaData_GetVEXVersion", metaData, version,
                        [&](auto&, auto&) { return *version = "1.1", VEXA_OK; });
}

vexa_status vexaConnectionMetaData_GetVEXProviderName(vexaConnectionMetaData metaData, const char** name) {
    return withMetaData("vexaConnectionMetaData_GetVEXProviderName", metaData, name,
                        [&](auto&, auto&) { return *name = "KAVRO Software Inc.", VEXA_OK; });
}

vexa_status vexaConnectionMetaData_GetProviderMajorVersion(vexaConnectionMetaData metaData, int32_t* version) {
    // Until a login reply has supplied a positive major, 4 is reported.
    return withMetaData("vexaConnectionMetaData_GetProviderMajorVersion", metaData, version,
                        [&](auto&, vexaConnectionImpl& c) { return *version = c.major <= 0 ? 4 : c.major, VEXA_OK; });
}

vexa_status vexaConnectionMetaData_GetProviderMinorVersion(vexaConnectionMetaData metaData, int32_t* version) {
    // The minor falls back on the major's test, not the minor's. With major 0 and minor 7 this
    // reports 4; with major 5 and minor 0 it reports 0.
    return withMetaData("vexaConnectionMetaData_GetProviderMinorVersion", metaData, version,
                        [&](auto&, vexaConnectionImpl& c) { return *version = c.major <= 0 ? 4 : c.minor, VEXA_OK; });
}

vexa_status vexaConnectionMetaData_GetProviderVersion(vexaConnectionMetaData metaData, const char** version) {
    // The text is kept in the metadata object, so the returned pointer stays valid after the call;
    // each call rebuilds it. For example, server version "9.0" gives "Server=[9.0] Client=[4.4.1
    // V2]".
    return withMetaData("vexaConnectionMetaData_GetProviderVersion", metaData, version,
                        [&](vexaConnectionMetaDataImpl& md, vexaConnectionImpl& c) {
                            // Built to the version's length, however long the server's text is.
                            md.providerVersion = "Server=[" + c.version + "] Client=[4.4.1 V2]";
                            *version = md.providerVersion.c_str();
                            return VEXA_OK;
                        });
}

}  // extern "C"
