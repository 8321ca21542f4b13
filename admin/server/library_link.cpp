// The library side of a server conversation: one queue connection, a session
// that never acknowledges, a temporary queue with its receiver for the
// replies, and a sender to the administration queue.
#include "server/link.h"
#include "server/session.h"

#include "console/shell.h"
#include "vexa/vexa.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr const char* kAdminQueue = "$sys.admin";
constexpr std::int32_t kPriority = 9;

void onException(vexaConnection, vexa_status status, void*) { admin_on_exception(status); }

class LibraryLink : public ServerLink {
 public:
  ~LibraryLink() override { close(); }

  vexa_status create(const std::string& url, const std::string& user, const char* password,
                     vexaSSLParams sslParams, const char* keyPassword) override {
    close();
    // The connection's own requests (session, receiver, sender, their closes)
    // wait no longer for the server than the shell's commands do.
    if (shell().timeoutMs > 0)
      vexa_SetRequestTimeout(static_cast<std::int32_t>(std::min<std::int64_t>(shell().timeoutMs, INT32_MAX)));
    // Keeps the failure texts of this thread, for a refused certificate's reason.
    static vexaErrorContext errors = 0;
    if (errors == 0) vexaErrorContext_Create(&errors);
    return vexaQueueConnection_CreateSSL(&connection_, url.c_str(), nullptr, user.c_str(), password,
                                         sslParams, keyPassword);
  }

  vexa_status open(OpenStep& failed) override {
    failed = OpenStep::Session;
    vexa_status rc = vexaQueueConnection_CreateQueueSession(connection_, &session_, VEXA_FALSE,
                                                            VEXA_NO_ACKNOWLEDGE);
    if (rc != VEXA_OK) return rc;
    failed = OpenStep::Start;
    rc = vexaConnection_SetExceptionListener(connection_, onException, nullptr);
    if (rc == VEXA_OK) rc = vexaConnection_Start(connection_);
    if (rc != VEXA_OK) return rc;
    failed = OpenStep::TemporaryQueue;
    rc = vexaQueueSession_CreateTemporaryQueue(session_, &temporary_);
    if (rc != VEXA_OK) return rc;
    failed = OpenStep::Receiver;
    rc = vexaQueueSession_CreateReceiver(session_, &receiver_, temporary_, nullptr);
    if (rc != VEXA_OK) return rc;
    failed = OpenStep::Sender;
    vexaQueue adminQueue = 0;
    rc = vexaQueue_Create(&adminQueue, kAdminQueue);
    if (rc == VEXA_OK) rc = vexaQueueSession_CreateSender(session_, &sender_, adminQueue);
    if (adminQueue != 0) vexaQueue_Destroy(adminQueue);
    return rc;
  }

  vexa_status activeUrl(std::string& url) override {
    char* text = nullptr;
    vexa_status rc = vexaConnection_GetActiveURL(connection_, &text);
    if (rc != VEXA_OK) return rc;
    if (text == nullptr) return VEXA_ILLEGAL_STATE;
    url = text;
    std::free(text);
    return VEXA_OK;
  }

  vexa_status setReplyTo(vexaMsg request) override { return vexaMsg_SetReplyTo(request, temporary_); }

  vexa_status send(vexaMsg request) override {
    return vexaQueueSender_SendEx(sender_, request, VEXA_RELIABLE, kPriority, 0);
  }

  vexa_status receive(vexaMsg& reply, std::int64_t timeoutMs) override {
    return vexaMsgConsumer_ReceiveTimeout(receiver_, &reply, timeoutMs);
  }

  void close() override {
    // A server that stopped answering costs one time-out: after a close that
    // timed out, the connection's close ends the rest without asking it.
    bool silent = false;
    auto step = [&](vexa_status status) { silent = silent || status == VEXA_TIMEOUT; };
    if (receiver_ != 0) step(vexaMsgConsumer_Close(receiver_));
    if (sender_ != 0 && !silent) step(vexaMsgProducer_Close(sender_));
    if (session_ != 0 && !silent) step(vexaSession_Close(session_));
    if (temporary_ != 0) vexaQueue_Destroy(temporary_);
    if (connection_ != 0) vexaConnection_Close(connection_);
    receiver_ = sender_ = session_ = temporary_ = connection_ = 0;
  }

 private:
  vexaQueueConnection connection_ = 0;
  vexaQueueSession session_ = 0;
  vexaQueueSender sender_ = 0;
  vexaQueueReceiver receiver_ = 0;
  vexaTemporaryQueue temporary_ = 0;
};

}  // namespace

std::unique_ptr<ServerLink> admin_make_library_link() { return std::make_unique<LibraryLink>(); }
