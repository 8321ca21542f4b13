// Stored messages and prepared distributed transactions: show message, show
// messages, delete message, show transactions, transaction commit and rollback.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/format.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/internal/print.h"
#include "vexa/internal/xid.h"
#include "vexa/status.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTransactionCommit = 102;

constexpr std::size_t kIdSize = 256;       // message and correlation IDs: at most 255 characters
constexpr std::size_t kXidWordSize = 140;  // each transaction word: at most 139 characters
constexpr std::size_t kXidTextSize = 420;  // printable data of one transaction

std::string requestText(vexaMsg request, const char* name) {
  const char* value = admin_string(request, name);
  return value != nullptr ? value : "";
}

// A message built from the wire form in the bytes field `name`; not present
// when the field is missing or empty, else the message or the build status.
struct Built {
  MessagePtr message;
  int status = VEXA_OK;
  bool present = false;
};

Built buildMessage(vexaMsg map, const char* name) {
  Built built;
  const void* bytes = nullptr;
  std::uint32_t length = 0;
  if (vexaMapMsg_GetBytes(map, name, &bytes, &length) != VEXA_OK || bytes == nullptr || length == 0) return built;
  built.present = true;
  vexaMsg message = nullptr;
  built.status = vex::_vexaMsg_CreateFromBytesEx(&message, bytes, length);
  if (built.status == VEXA_OK) built.message.reset(message);
  return built;
}

int buildFailed(int status) {
  std::printf("Error: failed to build message, error=%s\n", vexaStatus_GetText(static_cast<vexa_status>(status)));
  return status;
}

int readId(const char*& rest, const char* field, const char* refusal, vexaMsg request, int code) {
  char id[kIdSize];
  if (admin_next_word(rest, id, sizeof id) != 0 || id[0] == '\0') {
    std::puts(refusal);
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string(field, id);
  return fields.finish(code);
}

// A whole decimal number of 32 bits, negative or not.
bool readNumber(const char* text, std::int32_t& value) {
  int number = 0;
  if (!admin_read_int(text, INT32_MIN, INT32_MAX, number)) return false;
  value = number;
  return true;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_message_id(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  return readId(rest, "mid", "Error: Message ID not specified or too long", request, spec.code);
}

int admin_build_correlation_id(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  return readId(rest, "cor", "Error: Correlation ID not specified or too long", request, spec.code);
}

int admin_build_transaction(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char words[4][kXidWordSize];
  for (auto& word : words) {
    if (admin_next_word(rest, word, sizeof word) != 0) word[0] = '\0';
  }
  std::int32_t formatId = 0;
  std::int32_t gtridLength = 0;
  std::int32_t bqualLength = 0;
  unsigned char data[kXidWordSize];
  std::int32_t produced = vex::_vexaXid_TextToData(words[3], data, sizeof data);
  // The lengths must fit the data area and the bytes the text gives.
  bool valid = readNumber(words[0], formatId) && readNumber(words[1], gtridLength) &&
               readNumber(words[2], bqualLength) && produced > 0 && gtridLength >= 0 && bqualLength >= 0 &&
               static_cast<std::int64_t>(gtridLength) + bqualLength <= std::min(produced, VEXA_XID_DATA_SIZE);
  vexaXid xid{};
  if (!valid || vex::_vexaXid_Init(&xid, formatId, gtridLength, bqualLength, data) != VEXA_OK) {
    std::puts("Invalid formatID, gtrid_length, bqual_length or data");
    return VEXA_EXCEPTION;
  }
  vexa_status rc = vex::_vexaXid_SetProperty(vex::_vexaXid_MessageSetter, request, &xid, 0, 0);
  if (rc != VEXA_OK) return admin_out_of_memory(rc);
  RequestFields fields(request);
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_message(vexaMsg request, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  Built built = buildMessage(reply, "mbytes");
  if (built.present && built.status != VEXA_OK) return buildFailed(built.status);
  bool found = admin_bool_property(reply, "found").value_or(false);
  if (found && built.message) {
    vex::_vexaMsg_PrintEx(stdout, nullptr, nullptr, built.message.get());
  } else {
    admin_out_failure(VEXA_NOT_FOUND, "Message '" + requestText(request, "mid") + "' not found");
  }
  return 0;
}

int admin_print_messages(vexaMsg request, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  std::int32_t count = admin_int(reply, "n");
  admin_out_begin_list(nullptr);
  if (count == 0) {
    admin_out_printf("No messages for correlation id '%s' found\n", requestText(request, "cor").c_str());
    admin_out_end_list();
    return 0;
  }
  std::vector<MessagePtr> messages;
  for (std::int32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%" PRId32, i);
    Built built = buildMessage(reply, name);
    if (!built.present) continue;
    if (built.status != VEXA_OK) return buildFailed(built.status);
    messages.push_back(std::move(built.message));
  }
  std::stable_sort(messages.begin(), messages.end(), [](const MessagePtr& a, const MessagePtr& b) {
    return admin_before_by_message_id(a.get(), b.get());
  });
  for (const MessagePtr& message : messages) {
    const char* id = nullptr;
    if (vexaMsg_GetMessageID(message.get(), &id) != VEXA_OK || id == nullptr) id = "";
    admin_out_printf("MessageID = %s\n", id);
    admin_out_begin_object();
    admin_out_json_field("MessageID", admin_shown(id));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}

int admin_print_delete_message(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  std::string id = requestText(request, "mid");
  if (result.status == VEXA_OK) {
    if (admin_bool_property(reply, "found").value_or(true)) {
      admin_echo("Message '%s' has been deleted\n", id.c_str());
    } else {
      admin_echo("Message '%s' not found\n", id.c_str());
    }
  } else if (result.status == VEXA_NOT_FOUND) {
    admin_echo("Error: Message '%s' not found\n", id.c_str());
  } else {
    admin_reply_failed(result);
  }
  return result.status;
}

int admin_print_transactions(vexaMsg, vexaMsg reply, int) {
  // A refused request is said as such, not shown as an empty list.
  ReplyStatus result = admin_reply_status(reply);
  if (result.status != VEXA_OK && admin_int_property(reply, "status")) {
    admin_reply_failed(result);
    return result.status;
  }
  std::int32_t count = 0;
  vexa_status rc = vex::_vexaXid_CountProperties(vex::_vexaXid_MessageGetter, reply, &count);
  if (rc != VEXA_OK) return rc;
  admin_out_begin_list(nullptr);
  if (count == 0) {
    admin_out_text("No transactions found\n");
    admin_out_end_list();
    return 0;
  }
  admin_out_text("State  Format ID  GTrid Len  Bqual Len  Data\n");
  for (std::int32_t i = 0; i < count; ++i) {
    vexaXid xid{};
    std::int32_t state = 0;
    rc = vex::_vexaXid_GetProperty(vex::_vexaXid_MessageGetter, reply, &xid, &state, i);
    if (rc != VEXA_OK) return rc;
    char data[kXidTextSize];
    vex::_vexaXid_DataToText(&xid, data, sizeof data);
    char stateLetter = static_cast<char>(state & 0xFF);
    admin_out_printf("  %c    %3d        %3d        %3d        %s\n", stateLetter, xid.formatID, xid.gtrid_length,
                     xid.bqual_length, data);
    admin_out_begin_object();
    admin_out_json_field("State", admin_shown(std::string(1, stateLetter)));
    admin_out_json_field("Format ID", admin_shown_number(xid.formatID));
    admin_out_json_field("GTrid Len", admin_shown_number(xid.gtrid_length));
    admin_out_json_field("Bqual Len", admin_shown_number(xid.bqual_length));
    admin_out_json_field("Data", admin_shown(data));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}

int admin_print_transaction_result(vexaMsg, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  if (result.status == VEXA_OK) {
    if (!admin_bool_property(reply, "found").value_or(true)) {
      admin_echo("Transaction not found\n");
    } else if (id == kTransactionCommit) {
      admin_echo("Transaction has been committed\n");
    } else {
      admin_echo("Transaction has been rolled back\n");
    }
  } else if (result.status == VEXA_NOT_FOUND) {
    admin_echo("Error: Transaction not found\n");
  } else {
    admin_reply_failed(result);
  }
  return result.status;
}
