/*
 * Maps cipher names between three naming schemes and rewrites a colon-separated cipher list into
 * an OpenSSL cipher string. A fixed table holds, for each suite, a short code, a Java-style name,
 * the OpenSSL name and a description. _vexaSSLCipherInfo_Get matches a query against the first
 * three columns. _vexaSSLCipher_SpecToOpenSSL runs that lookup on each list item after removing
 * its prefix character. A rejected list is recorded as a local error string that quotes the whole
 * input.
 */
#include "foundation/error.h"
#include "ssl/load.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace vex {
namespace {

// Lookup walks this table in order and returns the first row whose short code, Java name or
// OpenSSL name equals the query exactly.
const std::vector<vexaSSLCipherInfo> kCiphers = {
    {"101", "SSL_RSA_WITH_RC4_128_MD5", "RC4-MD5", "RSA key, 128-bit RC4, MD5 hash."},
    {"102", "SSL_RSA_WITH_RC4_128_SHA", "RC4-SHA", "RSA key, 128-bit RC4, SHA1 hash."},
    {"103", "SSL_RSA_WITH_DES_CBC_SHA", "DES-CBC-SHA", "RSA key, 56-bit DES in CBC mode, SHA1 hash."},
    {"104", "SSL_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA", "RSA key, 168-bit Triple-DES in EDE-CBC mode, SHA1 hash."},
    {"110", "SSL_RSA_EXPORT_WITH_RC2_CBC_40_MD5", "EXP-RC2-CBC-MD5", "RSA key, 40-bit RC2 in CBC mode, MD5 hash."},
    {"111", "SSL_RSA_EXPORT_WITH_RC4_40_MD5", "EXP-RC4-MD5", "RSA key, 40-bit RC4, MD5 hash."},
    {"112", "SSL_RSA_EXPORT_WITH_DES_40_CBC_SHA", "EXP-DES-CBC-SHA", "RSA key, 40-bit DES in CBC mode, SHA1 hash."},
    {"120", "SSL_DHE_RSA_WITH_3DES_EDE_CBC_SHA", "EDH-RSA-DES-CBC3-SHA",
     "Ephemeral DH key with RSA, 168-bit Triple-DES in EDE-CBC mode, SHA1 hash."},
    {"121", "SSL_DHE_RSA_WITH_DES_CBC_SHA", "EDH-RSA-DES-CBC-SHA", "Ephemeral DH key with RSA, 56-bit DES, SHA1 hash."},
    {"122", "SSL_DHE_RSA_EXPORT_WITH_DES_40_CBC_SHA", "EXP-EDH-RSA-DES-CBC-SHA",
     "Ephemeral DH key with RSA, 40-bit DES, SHA1 hash."},
    {"130", "SSL_DHE_DSS_WITH_3DES_EDE_CBC_SHA", "EDH-DSS-DES-CBC3-SHA",
     "Ephemeral DH key with DSS, 168-bit Triple-DES in EDE-CBC mode, SHA1 hash."},
    {"131", "SSL_DHE_DSS_WITH_DES_CBC_SHA", "EDH-DSS-DES-CBC-SHA", "Ephemeral DH key with DSS, 56-bit DES, SHA1 hash."},
    {"132", "SSL_DHE_DSS_EXPORT_WITH_DES_40_CBC_SHA", "EXP-EDH-DSS-DES-CBC-SHA",
     "Ephemeral DK key with DSS, 40-bit DES, SHA1 hash."},
    {"140", "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", "128-bit AES cipher with RSA key and SHA hash algorithm"},
    {"141", "TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", "256-bit AES cipher with RSA key and SHA hash algorithm"},
    {"142", "TLS_DHE_DSS_WITH_AES_128_CBC_SHA", "DHE-DSS-AES128-SHA",
     "Ephemeral DH key signed with DSS, 128-bit AES cipher in CBC mode, SHA1 hash algorithm"},
    {"143", "TLS_DHE_DSS_WITH_AES_256_CBC_SHA", "DHE-DSS-AES256-SHA",
     "Ephemeral DH key signed with DSS, 256-bit AES cipher in CBC mode, SHA1 hash algorithm"},
    {"144", "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", "DHE-RSA-AES128-SHA",
     "Ephemeral DH key signed with RSA, 128-bit AES cipher in CBC mode, SHA1 hash algorithm"},
    {"145", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", "DHE-RSA-AES256-SHA",
     "Ephemeral DH key signed with RSA, 256-bit AES cipher in CBC mode, SHA1 hash algorithm"},
    {"200", "SSL_RSA_WITH_NULL_MD5", "NULL-MD5", "RSA, no encryption, MD5 hash algorithm"},
    {"201", "SSL_RSA_WITH_NULL_SHA", "NULL-SHA", "RSA, no encryption, SHA1 hash algorithm"},
};

// kMaxToken caps one list item, counting its prefix character. kMaxList is the converted length at
// which the whole list is rejected.
constexpr size_t kMaxToken = 127;
constexpr size_t kMaxList = 1024;

// Records the error under the converter's name, quoting the caller's original list rather than the
// item that failed, and returns VEXA_INVALID_FIELD.
vexa_status badList(const char* list) {
    _vexaLocalErrorString_Write("_vexaSSLCipher_SpecToOpenSSL", "Invalid cipher list '%s'", list);
    return VEXA_INVALID_FIELD;
}

}  // namespace

// The comparison is case-sensitive, so "rc4-md5" finds nothing. A null name gives nullptr. The
// returned pointer refers into the static table and needs no freeing.
const vexaSSLCipherInfo* _vexaSSLCipherInfo_Get(const char* name) {
    if (name == nullptr) return nullptr;
    for (const vexaSSLCipherInfo& info : kCiphers) {
        if (std::strcmp(name, info.shortName) == 0 || std::strcmp(name, info.javaName) == 0 ||
            std::strcmp(name, info.openSSLName) == 0) {
            return &info;
        }
    }
    return nullptr;
}

const std::vector<vexaSSLCipherInfo>& _vexaSSLCipherInfo_GetAll() { return kCiphers; }

// A null or empty list gives an empty string and VEXA_OK. Because out is cleared first and set
// only at the end, any failure leaves it empty. For example "101:+140" becomes
// "RC4-MD5:+AES128-SHA".
vexa_status _vexaSSLCipher_SpecToOpenSSL(const char* list, std::string& out) {
    out.clear();
    if (list == nullptr || list[0] == '\0') return VEXA_OK;
    std::string result;
    std::string_view rest(list);
    while (true) {
        size_t colon = rest.find(':');
        std::string_view token = rest.substr(0, colon);
        // An empty item, as in "a::b" or a trailing colon, or a single-character item fails the
        // whole list, and so does any item longer than 127 characters.
        if (token.size() < 2 || token.size() > kMaxToken) return badList(list);
        std::string_view prefix;
        std::string_view name = token;
        // '+' and '>' both turn into '+'. '-' and '!' are kept. '<' is dropped and leaves no
        // prefix. Any other first character stays part of the name.
        switch (token.front()) {
            case '+':
            case '>': prefix = "+"; name.remove_prefix(1); break;
            case '-': prefix = "-"; name.remove_prefix(1); break;
            case '!': prefix = "!"; name.remove_prefix(1); break;
            case '<': name.remove_prefix(1); break;
            default: break;
        }
        std::string translated(name);
        // "all" in any letter case becomes "ALL", so "-All" turns into "-ALL".
        bool isAll = translated.size() == 3;
        for (size_t i = 0; isAll && i < 3; ++i) {
            isAll = std::tolower(static_cast<unsigned char>(translated[i])) == "all"[i];
        }
        if (isAll) {
            translated = "ALL";
        } else if (const vexaSSLCipherInfo* info = _vexaSSLCipherInfo_Get(translated.c_str())) {
            translated = info->openSSLName;
        }
        // A name that is shorter than two characters once its prefix is removed, such as the "A"
        // in "+A", is dropped without error.
        if (translated.size() >= 2) {
            if (!result.empty()) result += ':';
            result += prefix;
            result += translated;
            // The check runs after each append, so even the last item fails the list if the result
            // reaches 1024 characters.
            if (result.size() >= kMaxList) return badList(list);
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    out = std::move(result);
    return VEXA_OK;
}

}  // namespace vex
