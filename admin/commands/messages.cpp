// Stored messages and prepared distributed transactions: show message, show
// messages, delete message, show transactions, transaction commit and rollback.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/format.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/destination.h"
#include "vexa/internal/print.h"
#include "vexa/internal/xid.h"
#include "vexa/msg.h"
#include "vexa/status.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Builds admin requests for the message and transaction commands and prints their replies, either
// as text or into a gathered JSON document. Builders read words from the command text: a message
// or correlation ID becomes a string field, and four words (format ID, gtrid length, bqual length,
// data text) become a transaction ID set on the request. Printers check the reply status first.
// They rebuild stored messages from their wire bytes with buildMessage, then print them with the
// library printer or turn them into JSON through outMessageJson, which recurses through fieldJson,
// mapFieldsJson and streamItemsJson. The commit and rollback printer tells the two apart only by
// comparing its id argument with kTransactionCommit.
constexpr int kTransactionCommit = 102;

constexpr std::size_t kIdSize = 256;       // message and correlation IDs: at most 255 characters
constexpr std::size_t kXidWordSize = 140;  // each transaction word: at most 139 characters
constexpr std::size_t kXidTextSize = 420;  // printable data of one transaction

// Gives an empty string when the field is missing, so the printed "not found" lines never receive
// a null pointer.
std::string requestText(vexaMsg request, const char* name) {
  const char* value = admin_string(request, name);
  return value != nullptr ? value : "";
}

// A message built from the wire form in the bytes field `name`; not present
// when the field is missing or empty, else the message or the build status.
struct Built {
  MessagePtr message;
  int status = VEXA_OK;
  // Lets a caller tell a missing field (present false, which it may skip) from one whose bytes
  // failed to build (present true, status not OK, message empty).
  bool present = false;
};

Built buildMessage(vexaMsg map, const char* name) {
  Built built;
  const void* bytes = nullptr;
  std::uint32_t length = 0;
  // A failed read, a null pointer and a zero length all leave present false and status VEXA_OK, so
  // the field counts as missing rather than as an error.
  if (vexaMapMsg_GetBytes(map, name, &bytes, &length) != VEXA_OK || bytes == nullptr || length == 0) return built;
  built.present = true;
  vexaMsg message = nullptr;
  built.status = vex::_vexaMsg_CreateFromBytesEx(&message, bytes, length);
  // The built message is owned by the MessagePtr only when building succeeded; on failure it stays
  // empty.
  if (built.status == VEXA_OK) built.message.reset(message);
  return built;
}

// ---- The JSON form of a message ----------------------------------------------------
// The same parts as the text form: the body type, the header fields that are
// set, the properties and the body, each value in its own JSON type. Bytes are
// given as their count, as in the text form.

constexpr int kMaxNesting = 32;  // maps and streams inside each other

JsonValue messageValueJson(vexaMsg message, bool isMap, int depth);

// The shortest digits that read back as the same value (of the field's own
// precision: a float's 0.1 gives 0.1, not 0.100000001).
JsonValue floatJson(double value, bool single) {
  // NaN and the infinities have no JSON number form, so they become the default JsonValue.
  if (!std::isfinite(value)) return JsonValue();
  char digits[64];
  // Tries 1 to 17 significant digits in turn. Seventeen always round-trips a double, so if no
  // break happens the buffer still holds the last, exact form. Example: 0.1f widened to a double
  // is 0.100000001490116…; at precision 1, "0.1" reads back as 0.1, which narrowed to float equals
  // the field, so the loop stops at "0.1".
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(digits, sizeof digits, "%.*g", precision, value);
    double back = std::strtod(digits, nullptr);
    // For a float both sides are narrowed first, so the digits only have to match float precision
    // and not double precision.
    if (single ? static_cast<float>(back) == static_cast<float>(value) : back == value) break;
  }
  return JsonValue::decimal(digits);
}

template <typename T>
JsonValue arrayJson(const T* items, std::uint32_t count) {
  JsonValue list = JsonValue::array();
  // A null items pointer yields an empty array whatever count says.
  for (std::uint32_t i = 0; items != nullptr && i < count; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      list.push(floatJson(items[i], std::is_same_v<T, float>));
    } else {
      // Integer elements are widened to 64 bits, so short, int and long arrays all come out as
      // JSON integers.
      list.push(JsonValue::number(static_cast<std::int64_t>(items[i])));
    }
  }
  return list;
}

// Each scalar keeps its own JSON type. A bytes field shows only its size, as {"bytes": 12}. Nested
// maps and streams go one level deeper, and a null string, a null byte pointer or an unknown type
// becomes the default value.
JsonValue fieldJson(const vexaMsgField& f, int depth) {
  switch (f.type) {
    case VEXA_FIELD_TYPE_BOOL: return JsonValue::boolean(f.data.boolValue != 0);
    case VEXA_FIELD_TYPE_BYTE: return JsonValue::number(f.data.byteValue);
    case VEXA_FIELD_TYPE_WCHAR: return JsonValue::number(f.data.wcharValue);
    case VEXA_FIELD_TYPE_SHORT: return JsonValue::number(f.data.shortValue);
    case VEXA_FIELD_TYPE_INT: return JsonValue::number(f.data.intValue);
    case VEXA_FIELD_TYPE_LONG: return JsonValue::number(f.data.longValue);
    case VEXA_FIELD_TYPE_FLOAT: return floatJson(f.data.floatValue, true);
    case VEXA_FIELD_TYPE_DOUBLE: return floatJson(f.data.doubleValue, false);
    case VEXA_FIELD_TYPE_UTF8:
      return f.data.utf8Value != nullptr ? JsonValue::string(f.data.utf8Value) : JsonValue();
    case VEXA_FIELD_TYPE_BYTES:
      return f.data.bytesValue != nullptr ? admin_json_object({{"bytes", JsonValue::number(f.size)}}) : JsonValue();
    case VEXA_FIELD_TYPE_MSG: return messageValueJson(f.data.msgValue, true, depth + 1);
    case VEXA_FIELD_TYPE_STREAM_MSG: return messageValueJson(f.data.msgValue, false, depth + 1);
    case VEXA_FIELD_TYPE_SHORT_ARRAY: return arrayJson(f.data.shortArray, f.count);
    case VEXA_FIELD_TYPE_INT_ARRAY: return arrayJson(f.data.intArray, f.count);
    case VEXA_FIELD_TYPE_LONG_ARRAY: return arrayJson(f.data.longArray, f.count);
    case VEXA_FIELD_TYPE_FLOAT_ARRAY: return arrayJson(f.data.floatArray, f.count);
    case VEXA_FIELD_TYPE_DOUBLE_ARRAY: return arrayJson(f.data.doubleArray, f.count);
    default: return JsonValue();
  }
}

// The fields of a map message (its body or a nested map) by name.
JsonValue mapFieldsJson(vexaMsg message, int depth) {
  JsonValue object = JsonValue::object();
  vexaMsgEnum names = nullptr;
  // If the names cannot be enumerated, the map shows as an empty object, not as an error.
  if (vexaMapMsg_GetMapNames(message, &names) != VEXA_OK) return object;
  const char* name = nullptr;
  // Stops at the first failed step or null name, whichever comes first.
  while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK && name != nullptr) {
    vexaMsgField field{};
    // A field whose value cannot be read still appears under its name, with the default value.
    object.set(name, vexaMapMsg_GetField(message, name, &field) == VEXA_OK ? fieldJson(field, depth) : JsonValue());
  }
  // The enumeration is destroyed only on this path, where it was obtained.
  vexaMsgEnum_Destroy(names);
  return object;
}

// The values of a stream message (its body or a nested stream) in order.
JsonValue streamItemsJson(vexaMsg message, int depth) {
  JsonValue list = JsonValue::array();
  // The stream is reset before reading, so its items are listed from the first one onward. Its
  // read position is therefore changed by printing.
  if (vexaStreamMsg_Reset(message) != VEXA_OK) return list;
  vexaMsgField field{};
  while (vexaStreamMsg_ReadField(message, &field) == VEXA_OK) list.push(fieldJson(field, depth));
  return list;
}

JsonValue messageValueJson(vexaMsg message, bool isMap, int depth) {
  // The body starts at depth 0 and each nested level adds one. A map or stream reached at depth 33
  // prints as the default value instead of recursing further, which bounds the recursion on deeply
  // nested input.
  if (message == nullptr || depth > kMaxNesting) return JsonValue();
  return isMap ? mapFieldsJson(message, depth) : streamItemsJson(message, depth);
}

JsonValue destinationJson(vexaDestination destination) {
  // A zero handle means the header is unset.
  if (destination == 0) return JsonValue();
  std::int32_t type = 0;
  // The name buffer is twice kIdSize, 512 bytes.
  char name[kIdSize * 2];
  if (vexaDestination_GetType(destination, &type) != VEXA_OK ||
      vexaDestination_GetName(destination, name, sizeof name) != VEXA_OK) {
    return JsonValue();
  }
  // Any type other than a queue is labelled TOPIC, giving one-key objects such as {"QUEUE": name}.
  return admin_json_object({{type == VEXA_DESTINATION_QUEUE ? "QUEUE" : "TOPIC", JsonValue::string(name)}});
}

const char* bodyTypeName(vexaMsgType type) {
  switch (type) {
    case VEXA_MESSAGE_TYPE_BYTES: return "BytesMessage";
    case VEXA_MESSAGE_TYPE_MAP: return "MapMessage";
    case VEXA_MESSAGE_TYPE_OBJECT: return "ObjectMessage";
    case VEXA_MESSAGE_TYPE_STREAM: return "StreamMessage";
    case VEXA_MESSAGE_TYPE_TEXT: return "TextMessage";
    default: return "Message";
  }
}

// Hands the message's parts to the open document as fields.
void outMessageJson(vexaMsg message) {
  // If the body type cannot be read, it stays the plain message type and prints as "Message" with
  // an empty body.
  vexaMsgType type = VEXA_MESSAGE_TYPE_MESSAGE;
  (void)vexaMsg_GetBodyType(message, &type);
  admin_out_json_field("Type", Shown{"", JsonValue::string(bodyTypeName(type))});

  JsonValue header = JsonValue::object();
  // Adds a string header only when the getter succeeds and gives a non-null value, so unset
  // headers are left out rather than shown as null.
  auto text = [&](const char* label, vexa_status (*get)(vexaMsg, const char**)) {
    const char* value = nullptr;
    if (get(message, &value) == VEXA_OK && value != nullptr) header.set(label, JsonValue::string(value));
  };
  text("encoding", vexaMsg_GetEncoding);
  vexaDestination destination = 0;
  if (vexaMsg_GetDestination(message, &destination) == VEXA_OK && destination != 0)
    header.set("JMSDestination", destinationJson(destination));
  if (vexaMsg_GetReplyTo(message, &destination) == VEXA_OK && destination != 0)
    header.set("JMSReplyTo", destinationJson(destination));
  std::int32_t number = 0;
  if (vexaMsg_GetDeliveryMode(message, &number) == VEXA_OK) {
    // A delivery mode number outside the three known values is left out of the header.
    const char* mode = number == VEXA_NON_PERSISTENT ? "NON_PERSISTENT"
                       : number == VEXA_PERSISTENT   ? "PERSISTENT"
                       : number == VEXA_RELIABLE     ? "RELIABLE"
                                                     : nullptr;
    if (mode != nullptr) header.set("JMSDeliveryMode", JsonValue::string(mode));
  }
  if (vexaMsg_GetPriority(message, &number) == VEXA_OK) header.set("JMSPriority", JsonValue::number(number));
  text("JMSMessageID", vexaMsg_GetMessageID);
  text("JMSCorrelationID", vexaMsg_GetCorrelationID);
  text("JMSType", vexaMsg_GetType);
  std::int64_t millis = 0;
  // A timestamp or expiration of zero is taken as unset and left out.
  if (vexaMsg_GetTimestamp(message, &millis) == VEXA_OK && millis != 0)
    header.set("JMSTimestamp", JsonValue::number(millis));
  if (vexaMsg_GetExpiration(message, &millis) == VEXA_OK && millis != 0)
    header.set("JMSExpiration", JsonValue::number(millis));
  vexa_bool redelivered = VEXA_FALSE;
  // Redelivered is shown only when true, never as false.
  if (vexaMsg_GetRedelivered(message, &redelivered) == VEXA_OK && redelivered)
    header.set("JMSRedelivered", JsonValue::boolean(true));
  admin_out_json_field("Header", Shown{"", std::move(header)});

  JsonValue properties = JsonValue::object();
  vexaMsgEnum names = nullptr;
  if (vexaMsg_GetPropertyNames(message, &names) == VEXA_OK) {
    const char* name = nullptr;
    while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK && name != nullptr) {
      vexaMsgField field{};
      // Properties start again at depth 0, separate from the body's nesting.
      properties.set(name, vexaMsg_GetProperty(message, name, &field) == VEXA_OK ? fieldJson(field, 0) : JsonValue());
    }
    vexaMsgEnum_Destroy(names);
  }
  admin_out_json_field("Properties", Shown{"", std::move(properties)});

  JsonValue body;
  switch (type) {
    case VEXA_MESSAGE_TYPE_TEXT: {
      const char* value = nullptr;
      if (vexaTextMsg_GetText(message, &value) == VEXA_OK && value != nullptr) body = JsonValue::string(value);
      break;
    }
    case VEXA_MESSAGE_TYPE_BYTES:
    case VEXA_MESSAGE_TYPE_OBJECT: {
      const void* bytes = nullptr;
      std::uint32_t length = 0;
      if (type == VEXA_MESSAGE_TYPE_BYTES)
        (void)vexaBytesMsg_GetBytes(message, &bytes, &length);
      else
        (void)vexaObjectMsg_GetObjectBytes(message, &bytes, &length);
      // Byte and object bodies show only their length. If the getter fails, length stays 0 and the
      // body shows {"bytes": 0}.
      body = admin_json_object({{"bytes", JsonValue::number(length)}});
      break;
    }
    case VEXA_MESSAGE_TYPE_MAP: body = mapFieldsJson(message, 0); break;
    case VEXA_MESSAGE_TYPE_STREAM: body = streamItemsJson(message, 0); break;
    default: break;
  }
  admin_out_json_field("Body", Shown{"", std::move(body)});
}

// Prints the library's text for the status and hands the status back as the command's result.
int buildFailed(int status) {
  std::printf("Error: failed to build message, error=%s\n", vexaStatus_GetText(static_cast<vexa_status>(status)));
  return status;
}

// Reads the next word into a 256-byte buffer. A nonzero result from the word reader, or an empty
// word, prints the refusal and ends the command with VEXA_EXCEPTION. Otherwise the ID is stored
// under `field` and the request is finished with `code`.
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
  // On a rejected or out-of-range number, `value` is left unchanged and false is returned.
  if (!admin_read_int(text, INT32_MIN, INT32_MAX, number)) return false;
  value = number;
  return true;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_message_id(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // Stored as "mid", the field the message printers read back with requestText.
  return readId(rest, "mid", "Error: Message ID not specified or too long", request, spec.code);
}

int admin_build_correlation_id(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // Stored as "cor", which admin_print_messages names when nothing is found.
  return readId(rest, "cor", "Error: Correlation ID not specified or too long", request, spec.code);
}

int admin_build_transaction(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char words[4][kXidWordSize];
  for (auto& word : words) {
    // A missing word is set to an empty string, so every later read sees defined text.
    if (admin_next_word(rest, word, sizeof word) != 0) word[0] = '\0';
  }
  std::int32_t formatId = 0;
  std::int32_t gtridLength = 0;
  std::int32_t bqualLength = 0;
  unsigned char data[kXidWordSize];
  // `produced` is the number of bytes the data text decodes to, and must be positive. The length
  // sum is taken in 64 bits so that two large 32-bit lengths cannot overflow it.
  std::int32_t produced = vex::_vexaXid_TextToData(words[3], data, sizeof data);
  // The lengths must fit the data area and the bytes the text gives.
  bool valid = readNumber(words[0], formatId) && readNumber(words[1], gtridLength) &&
               readNumber(words[2], bqualLength) && produced > 0 && gtridLength >= 0 && bqualLength >= 0 &&
               static_cast<std::int64_t>(gtridLength) + bqualLength <= std::min(produced, VEXA_XID_DATA_SIZE);
  vexaXid xid{};
  // Example: gtrid length 4 and bqual length 2 need a data text giving at least 6 bytes, and 6 may
  // not exceed VEXA_XID_DATA_SIZE. Any failed check prints the same message.
  if (!valid || vex::_vexaXid_Init(&xid, formatId, gtridLength, bqualLength, data) != VEXA_OK) {
    std::puts("Invalid formatID, gtrid_length, bqual_length or data");
    return VEXA_EXCEPTION;
  }
  // A failure to set the transaction ID on the request is reported through the out-of-memory path.
  vexa_status rc = vex::_vexaXid_SetProperty(vex::_vexaXid_MessageSetter, request, &xid, 0, 0);
  if (rc != VEXA_OK) return admin_out_of_memory(rc);
  RequestFields fields(request);
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_message(vexaMsg request, vexaMsg reply, int) {
  // A failed reply has already been reported by admin_reply_failed; only the exception status
  // remains to return.
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  Built built = buildMessage(reply, "mbytes");
  // Bytes that are present but cannot be built are an error. An absent message falls through to
  // the not-found case.
  if (built.present && built.status != VEXA_OK) return buildFailed(built.status);
  // A reply without "found" counts as not found.
  bool found = admin_bool_property(reply, "found").value_or(false);
  if (found && built.message) {
    // When gathering, the message becomes one JSON object; otherwise the library prints it to
    // stdout.
    if (admin_out_gathering()) {
      admin_out_begin_object();
      outMessageJson(built.message.get());
      admin_out_end_object();
    } else {
      vex::_vexaMsg_PrintEx(stdout, nullptr, nullptr, built.message.get());
    }
  } else {
    admin_out_failure(VEXA_NOT_FOUND, "Message '" + requestText(request, "mid") + "' not found");
  }
  // Returns 0 even when the message was not found, after reporting the failure.
  return 0;
}

int admin_print_messages(vexaMsg request, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  // "n" is the count of message fields, named m0 up to m(n-1).
  std::int32_t count = admin_int(reply, "n");
  admin_out_begin_list(nullptr);
  // The list is still opened and closed, so gathered output gets an empty list along with the text
  // line.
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
    // Missing entries are skipped. A single entry that fails to build stops the command before any
    // ID is printed.
    if (!built.present) continue;
    if (built.status != VEXA_OK) return buildFailed(built.status);
    messages.push_back(std::move(built.message));
  }
  // The sort is stable, so messages that compare equal keep their order from the reply.
  std::stable_sort(messages.begin(), messages.end(), [](const MessagePtr& a, const MessagePtr& b) {
    return admin_before_by_message_id(a.get(), b.get());
  });
  for (const MessagePtr& message : messages) {
    const char* id = nullptr;
    // A message without a readable ID prints an empty one.
    if (vexaMsg_GetMessageID(message.get(), &id) != VEXA_OK || id == nullptr) id = "";
    // Each ID is written as a text line and also as a one-field object in the list.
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
    // A reply without "found" counts as deleted.
    if (admin_bool_property(reply, "found").value_or(true)) {
      admin_echo("Message '%s' has been deleted\n", id.c_str());
    } else {
      admin_echo("Message '%s' not found\n", id.c_str());
    }
  } else if (result.status == VEXA_NOT_FOUND) {
    admin_echo("Error: Message '%s' not found\n", id.c_str());
  } else {
    // Any other failure is reported by admin_reply_failed; in every branch the reply status
    // becomes the result.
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
  // Counts the transaction entries in the reply. A failure returns its status before any output
  // starts.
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
    // Reads entry i together with its state. A failure stops the listing and returns the status.
    rc = vex::_vexaXid_GetProperty(vex::_vexaXid_MessageGetter, reply, &xid, &state, i);
    if (rc != VEXA_OK) return rc;
    char data[kXidTextSize];
    vex::_vexaXid_DataToText(&xid, data, sizeof data);
    // Only the state's low byte is shown, as a character; for example, state 0x50 prints as 'P'.
    char stateLetter = static_cast<char>(state & 0xFF);
    // Each number is padded to three places so it lines up under the header row.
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

// `id` is the command code: kTransactionCommit selects the commit wording, and any other code
// selects rollback.
int admin_print_transaction_result(vexaMsg, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  if (result.status == VEXA_OK) {
    // A reply without "found" counts as found, so a plain OK reads as done.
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
  // The reply status is returned in every branch, including a successful one.
  return result.status;
}
