/*
 * Checks the table that turns a vexa_status into fixed text. Each named code must keep both its
 * number and its message, and three unnamed numbers must keep their own texts. Every other value
 * from 0 to 255, and also 256 and -1, must give the generic "Unknown error code". The kRows table
 * drives the named-code test and also decides which values the unknown sweep skips, so a new code
 * needs a row here for both tests to stay right.
 */
#include "vexa/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// One expected mapping: the enum constant, the integer it must equal so that a renumbered constant
// fails, and the exact string vexaStatus_GetText must return for it.
struct StatusRow {
    vexa_status status;
    int value;
    const char* text;
};

// Every named code: its number and its fixed text.
const StatusRow kRows[] = {
    {VEXA_OK, 0, "OK"},
    {VEXA_ILLEGAL_STATE, 1, "Illegal state"},
    {VEXA_INVALID_CLIENT_ID, 2, "Invalid client ID"},
    {VEXA_INVALID_DESTINATION, 3, "Invalid destination"},
    {VEXA_INVALID_SELECTOR, 4, "Invalid selector"},
    {VEXA_EXCEPTION, 5, "Exception"},
    {VEXA_SECURITY_EXCEPTION, 6, "Security exception"},
    {VEXA_MSG_EOF, 7, "Message EOF"},
    {VEXA_MSG_NOT_READABLE, 9, "Message not readable"},
    {VEXA_MSG_NOT_WRITEABLE, 10, "Message not writable"},
    {VEXA_SERVER_NOT_CONNECTED, 11, "Server not connected"},
    {VEXA_VERSION_MISMATCH, 12, "Version mismatch"},
    {VEXA_SUBJECT_COLLISION, 13, "Subject collision"},
    {VEXA_INVALID_PROTOCOL, 15, "Invalid Protocol"},
    {VEXA_INVALID_HOSTNAME, 17, "Invalid hostname"},
    {VEXA_INVALID_PORT, 18, "Invalid port"},
    {VEXA_NO_MEMORY, 19, "No memory"},
    {VEXA_INVALID_ARG, 20, "Invalid argument"},
    {VEXA_SERVER_LIMIT, 21, "Server limit"},
    {VEXA_MSG_DUPLICATE, 22, "Duplicate message detected"},
    {VEXA_NOT_PERMITTED, 27, "Not permitted"},
    {VEXA_SERVER_RECONNECTED, 28, "Server reconnected"},
    {VEXA_INVALID_NAME, 30, "Invalid name"},
    {VEXA_INVALID_TYPE, 31, "Invalid type"},
    {VEXA_INVALID_SIZE, 32, "Invalid size"},
    {VEXA_INVALID_COUNT, 33, "Invalid count"},
    {VEXA_NOT_FOUND, 35, "Not found"},
    {VEXA_ID_IN_USE, 36, "ID in use"},
    {VEXA_ID_CONFLICT, 37, "ID conflict"},
    {VEXA_CONVERSION_FAILED, 38, "Conversion failed"},
    {VEXA_INVALID_MSG, 42, "Invalid message"},
    {VEXA_INVALID_FIELD, 43, "Invalid field"},
    {VEXA_INVALID_INSTANCE, 44, "Invalid instance"},
    {VEXA_CORRUPT_MSG, 45, "Corrupt message"},
    {VEXA_PRODUCER_FAILED, 47, "Producer Failed"},
    {VEXA_TIMEOUT, 50, "Timeout"},
    {VEXA_INTR, 51, "VEXA_INTR"},
    {VEXA_DESTINATION_LIMIT_EXCEEDED, 52, "Destination limit exceeded"},
    {VEXA_MEM_LIMIT_EXCEEDED, 53, "Memory limit exceeded"},
    {VEXA_USER_INTR, 54, "User interrupt"},
    {VEXA_INVALID_QUEUE_GROUP, 63, "Unknown error code"},
    {VEXA_INVALID_TIME_INTERVAL, 64, "Invalid time interval"},
    {VEXA_INVALID_IO_SOURCE, 65, "Invalid IO source"},
    {VEXA_INVALID_IO_CONDITION, 66, "Unknown error code"},
    {VEXA_SOCKET_LIMIT, 67, "Unknown error code"},
    {VEXA_OS_ERROR, 68, "OS error"},
    {VEXA_INSUFFICIENT_BUFFER, 70, "Insufficient buffer"},
    {VEXA_EOF, 71, "EOF"},
    {VEXA_INVALID_FILE, 72, "Invalid file"},
    {VEXA_FILE_NOT_FOUND, 73, "File not found"},
    {VEXA_IO_FAILED, 74, "IO failed"},
    {VEXA_NOT_FILE_OWNER, 80, "Not file owner"},
    {VEXA_ALREADY_EXISTS, 91, "Already exists"},
    {VEXA_INVALID_CONNECTION, 100, "Invalid connection"},
    {VEXA_INVALID_SESSION, 101, "Invalid session"},
    {VEXA_INVALID_CONSUMER, 102, "Invalid consumer"},
    {VEXA_INVALID_PRODUCER, 103, "Invalid producer"},
    {VEXA_INVALID_USER, 104, "Invalid user"},
    {VEXA_INVALID_GROUP, 105, "Invalid group"},
    {VEXA_TRANSACTION_FAILED, 106, "Transaction failed"},
    {VEXA_TRANSACTION_ROLLBACK, 107, "Transaction rollback"},
    {VEXA_TRANSACTION_RETRY, 108, "Transient transaction failure, retry commit"},
    {VEXA_INVALID_XARESOURCE, 109, "Invalid xa resource"},
    {VEXA_FT_SERVER_LACKS_TRANSACTION, 110, "FT server lacks transaction"},
    {VEXA_LDAP_ERROR, 120, "LDAP error"},
    {VEXA_INVALID_PROXY_USER, 121, "Proxy authentication required"},
    {VEXA_INVALID_CERT, 150, "Invalid certificate"},
    {VEXA_INVALID_CERT_NOT_YET, 151, "Invalid certificate: certificate not yet valid"},
    {VEXA_INVALID_CERT_EXPIRED, 152, "Invalid certificate: certificate expired"},
    {VEXA_INVALID_CERT_DATA, 153, "Invalid certificate data or password"},
    {VEXA_ALGORITHM_ERROR, 154, "Algorithm error"},
    {VEXA_SSL_ERROR, 155, "SSL error"},
    {VEXA_INVALID_PRIVATE_KEY, 156, "Invalid private key or password"},
    {VEXA_INVALID_ENCODING, 157, "Invalid encoding"},
    {VEXA_NOT_ENOUGH_RANDOM, 158, "Not enough random data"},
    {VEXA_NOT_INITIALIZED, 200, "Not initialized"},
    {VEXA_INIT_FAILURE, 201, "Initialization failed"},
    {VEXA_ARG_CONFLICT, 202, "Conflicting arguments"},
    {VEXA_SERVICE_NOT_FOUND, 210, "Service not found"},
    {VEXA_INVALID_CALLBACK, 211, "Invalid callback"},
    {VEXA_INVALID_QUEUE, 212, "Invalid queue"},
    {VEXA_INVALID_EVENT, 213, "Invalid event"},
    {VEXA_INVALID_SUBJECT, 214, "Invalid subject"},
    {VEXA_INVALID_DISPATCHER, 215, "Invalid dispatcher"},
    {VEXA_NOT_IMPLEMENTED, 255, "Not implemented"}
};

// Each row is checked both ways. The cast catches a constant whose number moved, and the string
// compare catches a changed message. The streamed code number names the failing row.
TEST(StatusText, EveryNamedCodeHasItsNumberAndText) {
    for (const auto& row : kRows) {
        EXPECT_EQ(static_cast<int>(row.status), row.value);
        EXPECT_STREQ(vexaStatus_GetText(row.status), row.text) << "code " << row.value;
    }
}

// Values 8, 14 and 16 have no named constant in kRows, yet the lookup still gives each a specific
// text, so they are tested by casting the bare number.
TEST(StatusText, UnnamedValuesWithTexts) {
    EXPECT_STREQ(vexaStatus_GetText(static_cast<vexa_status>(8)), "Invalid message format");
    EXPECT_STREQ(vexaStatus_GetText(static_cast<vexa_status>(14)), "Invalid server");
    EXPECT_STREQ(vexaStatus_GetText(static_cast<vexa_status>(16)), "Protocol unsupported");
}

// Builds the set of values that have a specific text, then sweeps 0 to 255 and expects the generic
// text for all others. Rows whose expected text is itself "Unknown error code" are kept out of the
// set. For example 63 is therefore checked a second time by the sweep, and both checks must agree.
TEST(StatusText, EverythingElseIsUnknown) {
    std::set<int> known{8, 14, 16};
    for (const auto& row : kRows)
        if (std::string(row.text) != "Unknown error code") known.insert(row.value);
    for (int v = 0; v < 256; ++v) {
        if (known.count(v)) continue;
        EXPECT_STREQ(vexaStatus_GetText(static_cast<vexa_status>(v)), "Unknown error code") << v;
    }
    // Inputs just outside the swept range on both sides, 256 and -1, must also fall back to the
    // generic text rather than match any entry.
    EXPECT_STREQ(vexaStatus_GetText(static_cast<vexa_status>(256)), "Unknown error code");
    EXPECT_STREQ(vexaStatus_GetText(static_cast<vexa_status>(-1)), "Unknown error code");
}

}  // namespace
