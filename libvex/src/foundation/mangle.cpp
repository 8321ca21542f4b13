/*
 * Masks passwords reversibly for storage as text, and builds and checks "$1$" MD5-crypt hashes. A
 * masked block holds two random key bytes, a 16-bit length field masked with them, then the
 * password padded with random bytes to a multiple of 16; everything after the header is XORed with
 * a rotating key stream, and the same XOR undoes it. _vexa_WriteMangledPassword chains masking
 * with a prefixed dash-alphabet base64 text, and _vexa_ReadMangledPassword runs that chain
 * backwards, passing unprefixed text through as it is. The hash side draws an eight-character
 * random salt, runs the MD5-crypt rounds and encodes the digest; checking recomputes the hash with
 * the salt taken from the stored hash.
 */
#include "vexa/internal/mangle.h"

#include "vexa/internal/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vex {
namespace {

// Bytes of the prefix without its terminator.
constexpr size_t kPrefixLength = sizeof kMangledPrefix - 1;
// Largest length a 16-bit field can carry; both masking entry points refuse longer passwords.
constexpr size_t kMaxPasswordLength = 65535;

// A byte buffer that is wiped before it is freed: it holds clear passwords.
class SecretBytes {
public:
    explicit SecretBytes(size_t n) : bytes_(n) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // OPENSSL_cleanse is used because a plain memset just before the free may be optimised away.
    ~SecretBytes() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    unsigned char* data() { return bytes_.data(); }
    char* chars() { return reinterpret_cast<char*>(bytes_.data()); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// Rotates one bit to the right: 0x01 gives 0x80, and 0x81 gives 0xC0.
unsigned char rotateRight(unsigned char r) { return static_cast<unsigned char>((r >> 1) | (r << 7)); }

// XORs bytes from position `from` of a block with the key stream: even
// positions with A, odd ones with B, each register rotated after its use.
void applyKeyStream(unsigned char* bytes, size_t from, size_t to, unsigned char k0, unsigned char k1) {
    // Both registers restart from the key bytes on every call, so masking and unmasking produce
    // the same stream and XOR undoes itself. Positions count from the block start: position 4
    // takes A, 5 takes B, and 6 takes A rotated once.
    unsigned char a = k0, b = k1;
    for (size_t j = from; j < to; ++j) {
        if (j % 2 == 0) {
            bytes[j] ^= a;
            a = rotateRight(a);
        } else {
            bytes[j] ^= b;
            b = rotateRight(b);
        }
    }
}

// Length of unpadded base64 text: 4 characters per full 3 bytes, plus 2 or 3 for a tail of 1 or 2
// bytes; 20 bytes give 24 + 3 = 27.
size_t encodedLength(size_t bytes) { return 4 * (bytes / 3) + (bytes % 3 == 0 ? 0 : bytes % 3 + 1); }

}  // namespace

// Four header bytes plus the password length rounded up to 16: 0 gives 4, 5 gives 20, 16 gives 20,
// 17 gives 36.
size_t _vexa_MangledBlockSize(size_t length) { return 4 + (length + 15) / 16 * 16; }

vexa_status _vexa_ManglePassword(const char* password, unsigned char* block, size_t capacity, size_t* size) {
    if (password == nullptr || block == nullptr || size == nullptr || capacity <= 1) return VEXA_INVALID_ARG;
    size_t length = std::strlen(password);
    if (length > kMaxPasswordLength) return VEXA_INVALID_ARG;
    size_t n = _vexa_MangledBlockSize(length);
    // The check is >=, so the caller's buffer must exceed the block by at least one byte;
    // _vexa_WriteMangledPassword sizes its buffer with that extra byte.
    if (n >= capacity) return VEXA_INSUFFICIENT_BUFFER;

    // The clear password is assembled in a wiped buffer, so only the masked form reaches the
    // caller's memory.
    SecretBytes work(n);
    unsigned char* w = work.data();
    std::memcpy(w + 4, password, length);
    // Random padding means equal passwords do not give equal blocks; when the length is a multiple
    // of 16 there is no padding to fill.
    if (n > 4 + length && RAND_bytes(w + 4 + length, static_cast<int>(n - 4 - length)) != 1)
        return VEXA_NOT_ENOUGH_RANDOM;
    uint32_t r = 0;
    do {
        unsigned char raw[4];
        if (RAND_bytes(raw, sizeof raw) != 1) return VEXA_NOT_ENOUGH_RANDOM;
        r = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
            static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
        // Only the two low bytes key the block: a zero pair would leave the password in clear.
    } while (r == 0 || r == 0xFFFFFFFFu || (r & 0xFFFFu) == 0);
    auto k0 = static_cast<unsigned char>(r);
    auto k1 = static_cast<unsigned char>(r >> 8);
    // The field is 16 bits wide and wraps; unmangling subtracts the offset the same way.
    auto field = static_cast<uint16_t>(length + kManglePasswordOffset);
    w[0] = k0;
    w[1] = k1;
    // w[2] and w[3] carry the length field masked by the key bytes; _vexa_UnmanglePassword
    // recovers the high byte as block[0]^block[3] and the low byte as block[1]^block[2].
    w[2] = static_cast<unsigned char>((field & 0xFF) ^ k1);
    w[3] = static_cast<unsigned char>(k0 ^ (field >> 8));
    // Masks from position 4 to the end, padding included.
    applyKeyStream(w, 4, n, k0, k1);
    std::memcpy(block, w, n);
    *size = n;
    return VEXA_OK;
}

vexa_status _vexa_UnmanglePassword(const unsigned char* block, size_t size, char* text, size_t capacity) {
    // Fewer than four bytes cannot hold the header.
    if (block == nullptr || text == nullptr || size <= 3) return VEXA_INVALID_ARG;
    unsigned char k0 = block[0], k1 = block[1];
    unsigned field = (static_cast<unsigned>(block[0] ^ block[3]) << 8) | static_cast<unsigned>(block[1] ^ block[2]);
    // Modulo 2^16, so no field value can give a negative length.
    size_t length = static_cast<uint16_t>(field - kManglePasswordOffset);
    // The decoded length must fit in the bytes given; padding beyond it is never read.
    if (size < 4 + length) return VEXA_CORRUPT_MSG;
    // Room for the password and its terminator.
    if (capacity < length + 1) return VEXA_INSUFFICIENT_BUFFER;
    SecretBytes work(4 + length);
    std::memcpy(work.data(), block, 4 + length);
    // The same stream over the password bytes only.
    applyKeyStream(work.data(), 4, 4 + length, k0, k1);
    std::memcpy(text, work.data() + 4, length);
    text[length] = '\0';
    return VEXA_OK;
}

vexa_status _vexa_MangledToString(const unsigned char* block, size_t size, char* text, size_t capacity,
                                  size_t* length) {
    if (block == nullptr || text == nullptr || length == nullptr || size == 0) return VEXA_INVALID_ARG;
    // Room for the prefix, the unpadded encoding and a terminator; a 20-byte block needs the
    // prefix plus 27 + 1.
    if (capacity <= kPrefixLength + 1 || capacity < kPrefixLength + encodedLength(size) + 1)
        return VEXA_INSUFFICIENT_BUFFER;
    // Encoded in a scratch buffer: the coder asks for more slack than the exact size.
    std::vector<char> encoded((4 * size) / 3 + 5);
    size_t count = 0;
    vexa_status status = _vexa_BytesToBase64String(block, size, encoded.data(), encoded.size(), &count,
                                                   Base64Alphabet::Dash);
    if (status != VEXA_OK) return status;
    std::memcpy(text, kMangledPrefix, kPrefixLength);
    // count + 1 also copies the terminator that follows the encoded text.
    std::memcpy(text + kPrefixLength, encoded.data(), count + 1);
    *length = kPrefixLength + count;
    return VEXA_OK;
}

vexa_status _vexa_MangledFromString(const char* text, unsigned char* block, size_t capacity, size_t* size) {
    if (text == nullptr || block == nullptr || size == nullptr) return VEXA_INVALID_ARG;
    size_t n = std::strlen(text);
    // At least one character must follow the prefix; text without the prefix is reported as a bad
    // field.
    if (n < kPrefixLength + 1 || std::memcmp(text, kMangledPrefix, kPrefixLength) != 0)
        return VEXA_INVALID_FIELD;
    const char* coded = text + kPrefixLength;
    // Three bytes per four characters, plus slack; the real count is checked against the caller's
    // capacity afterwards.
    std::vector<unsigned char> bytes((3 * (n - kPrefixLength)) / 4 + 3);
    size_t count = 0;
    vexa_status status = _vexa_Base64StringToBytes(coded, bytes.data(), bytes.size(), &count, Base64Alphabet::Dash);
    if (status != VEXA_OK) return status;
    if (count > capacity) return VEXA_INSUFFICIENT_BUFFER;
    std::memcpy(block, bytes.data(), count);
    *size = count;
    return VEXA_OK;
}

vexa_status _vexa_WriteMangledPassword(const char* password, char* text, size_t capacity) {
    // An empty password is refused here, although _vexa_ManglePassword accepts one.
    if (password == nullptr || text == nullptr || password[0] == '\0') return VEXA_INVALID_ARG;
    size_t length = std::strlen(password);
    if (length > kMaxPasswordLength) return VEXA_INVALID_ARG;
    // One byte more than the block, which _vexa_ManglePassword requires.
    std::vector<unsigned char> block(_vexa_MangledBlockSize(length) + 1);
    size_t size = 0;
    vexa_status status = _vexa_ManglePassword(password, block.data(), block.size(), &size);
    if (status != VEXA_OK) return status;
    size_t written = 0;
    return _vexa_MangledToString(block.data(), size, text, capacity, &written);
}

vexa_status _vexa_ReadMangledPassword(const char* text, char* password, size_t capacity) {
    if (text == nullptr || password == nullptr || text[0] == '\0') return VEXA_INVALID_ARG;
    size_t n = std::strlen(text);
    // The whole text must fit in the output with its terminator, since unprefixed text is returned
    // as it is; a buffer that is too small gives INVALID_ARG here, not INSUFFICIENT_BUFFER.
    if (n >= capacity) return VEXA_INVALID_ARG;
    // Text without the prefix is taken as a clear password.
    if (std::strncmp(text, kMangledPrefix, kPrefixLength) != 0) {
        std::memcpy(password, text, n + 1);
        return VEXA_OK;
    }
    // Decoding yields fewer bytes than the text has characters, so n + 3 holds them.
    std::vector<unsigned char> block(n + 3);
    size_t size = 0;
    vexa_status status = _vexa_MangledFromString(text, block.data(), block.size(), &size);
    if (status != VEXA_OK) return status;
    // Too short to hold even the key and length bytes: the text is damaged.
    if (size <= 3) return VEXA_CORRUPT_MSG;
    // Unmasked into a wiped buffer of the caller's capacity, so the length check inside
    // _vexa_UnmanglePassword is made against that same capacity.
    SecretBytes clear(capacity);
    status = _vexa_UnmanglePassword(block.data(), size, clear.chars(), clear.size());
    if (status != VEXA_OK) return status;
    // Copies up to and including the terminator written by the unmasking.
    std::memcpy(password, clear.data(), std::strlen(clear.chars()) + 1);
    return VEXA_OK;
}

// ---- "$1$" hashes ---------------------------------------------------------

namespace {

constexpr char kMD5Magic[] = "$1$";
constexpr size_t kMD5MagicLength = sizeof kMD5Magic - 1;
constexpr size_t kMD5HashSize = 35;  // "$1$" + 8 + "$" + 22 + NUL

struct MDContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One MD5 digest at a time, reusing a single context.
class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new()) {}
    bool ok() const { return ctx_ != nullptr; }
    bool begin() { return EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) == 1; }
    bool add(const void* data, size_t n) { return EVP_DigestUpdate(ctx_.get(), data, n) == 1; }
    bool add(std::string_view s) { return add(s.data(), s.size()); }
    bool end(unsigned char digest[16]) {
        unsigned int n = 0;
        return EVP_DigestFinal_ex(ctx_.get(), digest, &n) == 1 && n == 16;
    }

private:
    std::unique_ptr<EVP_MD_CTX, MDContextFree> ctx_;
};

// The salt: after an optional "$1$", up to the first "$", at most 8 characters.
std::string_view saltOf(const char* text) {
    // "$1$abc$xyz" gives "abc" and "abcdefghij" gives "abcdefgh"; a full hash text works as input
    // because the cut stops at its second '$'.
    std::string_view s(text);
    if (s.substr(0, kMD5MagicLength) == kMD5Magic) s.remove_prefix(kMD5MagicLength);
    s = s.substr(0, s.find('$'));
    return s.substr(0, 8);
}

// The MD5-crypt rounds of the "$1$" scheme; false when the digest fails.
bool md5Crypt(std::string_view password, std::string_view salt, unsigned char digest[16]) {
    Md5 md;
    if (!md.ok()) return false;
    unsigned char alt[16];
    // alt is the digest of password, salt and password, and it feeds the main digest below.
    if (!md.begin() || !md.add(password) || !md.add(salt) || !md.add(password) || !md.end(alt)) return false;
    if (!md.begin() || !md.add(password) || !md.add(kMD5Magic, kMD5MagicLength) || !md.add(salt)) return false;
    // alt is added once per 16 characters of the password, with the last part cut short: a
    // 20-character password adds 16 bytes and then 4.
    for (size_t i = password.size(); i > 0; i -= std::min<size_t>(i, 16))
        if (!md.add(alt, std::min<size_t>(i, 16))) return false;
    // Adds one byte per bit of the password length, low bit first: a set bit adds a zero byte and
    // a clear bit adds the first password character. Length 5 (binary 101) adds a zero byte, the
    // first character, then a zero byte.
    for (size_t i = password.size(); i != 0; i >>= 1) {
        bool ok = (i & 1) != 0 ? md.add("", 1) : md.add(password.data(), 1);
        if (!ok) return false;
    }
    if (!md.end(digest)) return false;
    OPENSSL_cleanse(alt, sizeof alt);
    // Each of the 1000 rounds digests the previous digest and the password in an order set by the
    // parity of i, adds the salt unless i is a multiple of 3, and adds the password again unless i
    // is a multiple of 7.
    for (int i = 0; i < 1000; ++i) {
        bool ok = md.begin();
        ok = ok && ((i & 1) != 0 ? md.add(password) : md.add(digest, 16));
        if (i % 3 != 0) ok = ok && md.add(salt);
        if (i % 7 != 0) ok = ok && md.add(password);
        ok = ok && ((i & 1) != 0 ? md.add(digest, 16) : md.add(password));
        if (!ok || !md.end(digest)) return false;
    }
    return true;
}

}  // namespace

vexa_status MD5_CreatePassword(const char* password, const char* salt, char* text, size_t capacity) {
    if (password == nullptr || salt == nullptr || text == nullptr) return VEXA_INVALID_ARG;
    // 35 bytes cover the longest result, which has an eight-character salt.
    if (capacity < kMD5HashSize) return VEXA_INSUFFICIENT_BUFFER;
    std::string_view s = saltOf(salt);
    unsigned char f[16];
    if (!md5Crypt(password, s, f)) return VEXA_ALGORITHM_ERROR;
    char out[kMD5HashSize] = {};
    size_t o = 0;
    std::memcpy(out, kMD5Magic, kMD5MagicLength);
    o += kMD5MagicLength;
    std::memcpy(out + o, s.data(), s.size());
    o += s.size();
    out[o++] = '$';
    // Packs three digest bytes into 24 bits, high byte first, and writes count characters from
    // them.
    auto group = [&](unsigned a, unsigned b, unsigned c, int count) {
        _vexa_to64(out + o, (static_cast<unsigned long>(a) << 16) | (b << 8) | c, count, Base64Alphabet::Standard);
        o += static_cast<size_t>(count);
    };
    // Digest bytes are taken in the scheme's fixed interleaved order; five groups of 4 characters
    // and one of 2 give 22 characters.
    group(f[0], f[6], f[12], 4);
    group(f[1], f[7], f[13], 4);
    group(f[2], f[8], f[14], 4);
    group(f[3], f[9], f[15], 4);
    group(f[4], f[10], f[5], 4);
    group(0, 0, f[11], 2);
    out[o] = '\0';
    std::memcpy(text, out, o + 1);
    OPENSSL_cleanse(f, sizeof f);
    return VEXA_OK;
}

vexa_status _vexa_CreateMD5Password(const char* password, char* text, size_t capacity) {
    if (password == nullptr || password[0] == '\0' || text == nullptr || capacity == 0) return VEXA_INVALID_ARG;
    unsigned char raw[8];
    // Eight random bytes give the eight salt characters, one character from each byte.
    if (RAND_bytes(raw, sizeof raw) != 1) return VEXA_NOT_ENOUGH_RANDOM;
    char salt[9];
    for (size_t i = 0; i < 8; ++i) _vexa_to64(salt + i, raw[i], 1, Base64Alphabet::Standard);
    salt[8] = '\0';
    // The hash is built in full-size scratch first, so a short caller buffer gets
    // INSUFFICIENT_BUFFER and no partial hash.
    char scratch[kMD5HashSize];
    vexa_status status = MD5_CreatePassword(password, salt, scratch, sizeof scratch);
    if (status == VEXA_OK) {
        size_t n = std::strlen(scratch);
        if (n + 1 <= capacity)
            std::memcpy(text, scratch, n + 1);
        else
            status = VEXA_INSUFFICIENT_BUFFER;
    }
    OPENSSL_cleanse(scratch, sizeof scratch);
    return status;
}

vexa_status _vexa_CheckPassword(const char* password, const char* hash) {
    bool noPassword = password == nullptr || password[0] == '\0';
    bool noHash = hash == nullptr || hash[0] == '\0';
    // A null or empty password matches only a null or empty hash; when exactly one side is empty,
    // the check is refused.
    if (noPassword && noHash) return VEXA_OK;
    if (noPassword || noHash) return VEXA_NOT_PERMITTED;
    char scratch[kMD5HashSize];
    // The stored hash is passed as the salt source; saltOf extracts its salt, so an equal password
    // reproduces the same text.
    vexa_status status = MD5_CreatePassword(password, hash, scratch, sizeof scratch);
    bool same = false;
    if (status == VEXA_OK) {
        size_t n = std::strlen(scratch);
        // Lengths are compared first, then contents through CRYPTO_memcmp, whose time does not
        // depend on where the texts differ.
        same = std::strlen(hash) == n && CRYPTO_memcmp(scratch, hash, n) == 0;
    }
    OPENSSL_cleanse(scratch, sizeof scratch);
    return same ? VEXA_OK : VEXA_NOT_PERMITTED;
}

}  // namespace vex
