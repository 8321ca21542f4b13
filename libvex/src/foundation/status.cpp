/*
 * Maps each numeric status code to a fixed English text through a 256-entry table that is filled
 * once at compile time. The lookup turns any code outside that table, or any code inside it
 * without a text, into a single generic message, so callers always get a printable string back.
 */
#include "vexa/status.h"

#include <array>

namespace {

// Indexed by code; codes without a text stay empty.
constexpr std::array<const char*, 256> makeTexts() {
    // Value-initialising the array sets every entry to nullptr, and the lookup treats a null entry
    // as a code with no text.
    std::array<const char*, 256> t{};
    t[0] = "OK";
    t[1] = "Illegal state";
    t[2] = "Invalid client ID";
    t[3] = "Invalid destination";
    t[4] = "Invalid selector";
    t[5] = "Exception";
    t[6] = "Security exception";
    t[7] = "Message EOF";
    t[8] = "Invalid message format";
    t[9] = "Message not readable";
    t[10] = "Message not writable";
    t[11] = "Server not connected";
    t[12] = "Version mismatch";
    t[13] = "Subject collision";
    t[14] = "Invalid server";
    t[15] = "Invalid Protocol";
    t[16] = "Protocol unsupported";
    t[17] = "Invalid hostname";
    t[18] = "Invalid port";
    t[19] = "No memory";
    t[20] = "Invalid argument";
    t[21] = "Server limit";
    t[22] = "Duplicate message detected";
    t[27] = "Not permitted";
    t[28] = "Server reconnected";
    t[30] = "Invalid name";
    t[31] = "Invalid type";
    t[32] = "Invalid size";
    t[33] = "Invalid count";
    t[35] = "Not found";
    t[36] = "ID in use";
    t[37] = "ID conflict";
    t[38] = "Conversion failed";
    t[42] = "Invalid message";
    t[43] = "Invalid field";
    t[44] = "Invalid instance";
    t[45] = "Corrupt message";
    t[47] = "Producer Failed";
    t[50] = "Timeout";
    t[51] = "VEXA_INTR";
    t[52] = "Destination limit exceeded";
    t[53] = "Memory limit exceeded";
    t[54] = "User interrupt";
    t[64] = "Invalid time interval";
    t[65] = "Invalid IO source";
    t[68] = "OS error";
    t[70] = "Insufficient buffer";
    t[71] = "EOF";
    t[72] = "Invalid file";
    t[73] = "File not found";
    t[74] = "IO failed";
    t[80] = "Not file owner";
    t[91] = "Already exists";
    t[100] = "Invalid connection";
    t[101] = "Invalid session";
    t[102] = "Invalid consumer";
    t[103] = "Invalid producer";
    t[104] = "Invalid user";
    t[105] = "Invalid group";
    t[106] = "Transaction failed";
    t[107] = "Transaction rollback";
    t[108] = "Transient transaction failure, retry commit";
    t[109] = "Invalid xa resource";
    t[110] = "FT server lacks transaction";
    t[120] = "LDAP error";
    t[121] = "Proxy authentication required";
    t[150] = "Invalid certificate";
    t[151] = "Invalid certificate: certificate not yet valid";
    t[152] = "Invalid certificate: certificate expired";
    t[153] = "Invalid certificate data or password";
    t[154] = "Algorithm error";
    t[155] = "SSL error";
    t[156] = "Invalid private key or password";
    t[157] = "Invalid encoding";
    t[158] = "Not enough random data";
    t[200] = "Not initialized";
    t[201] = "Initialization failed";
    t[202] = "Conflicting arguments";
    t[210] = "Service not found";
    t[211] = "Invalid callback";
    t[212] = "Invalid queue";
    t[213] = "Invalid event";
    t[214] = "Invalid subject";
    t[215] = "Invalid dispatcher";
    t[255] = "Not implemented";
    return t;
}

// Built as a constant from makeTexts, so the table costs nothing at run time and is never written
// after start-up.
constexpr std::array<const char*, 256> kStatusTexts = makeTexts();

}  // namespace

extern "C" const char* vexaStatus_GetText(vexa_status status) {
    // Converting to unsigned means a negative code wraps to a large value and fails the range test
    // below, instead of indexing before the table.
    auto code = static_cast<unsigned int>(status);
    // Two cases reach the generic text: a code above 255, such as 256, and a code inside the range
    // with no entry, such as 23, which makeTexts never sets.
    if (code > 255 || kStatusTexts[code] == nullptr) return "Unknown error code";
    return kStatusTexts[code];
}
