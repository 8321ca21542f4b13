// Password mangling: a self-keyed scrambled block that keeps passwords out of
// plain sight on the wire and in configuration text ("$man$..."), and salted
// MD5 password hashes ("$1$salt$digest"). Scrambling is not encryption: the
// key travels with the data.
#pragma once

#include "vexa/status.h"

#include <cstddef>
#include <cstdint>

namespace vex {

// Added to the password length in the block's length field. The server reads
// the blocks with the same value, so it must never change.
inline constexpr uint16_t kManglePasswordOffset = 0x2F71;

// Prefix of the text form of a mangled block.
inline constexpr char kMangledPrefix[] = "$man$";

// Block size for a password of `length` bytes: 4 + length rounded up to a
// multiple of 16 (a multiple itself stays as it is).
size_t _vexa_MangledBlockSize(size_t length);

// Mangles `password` into `block`. VEXA_INVALID_ARG for a null argument, a
// capacity of 1 or less or a password of 65536 bytes or more;
// VEXA_INSUFFICIENT_BUFFER when the block size is not below `capacity`.
vexa_status _vexa_ManglePassword(const char* password, unsigned char* block, size_t capacity, size_t* size);
// Restores the NUL-terminated password. VEXA_INVALID_ARG for a null argument or
// a size of 3 or less; VEXA_CORRUPT_MSG when the block is shorter than its
// length field claims; VEXA_INSUFFICIENT_BUFFER when the password and its NUL
// do not fit in `capacity`.
vexa_status _vexa_UnmanglePassword(const unsigned char* block, size_t size, char* text, size_t capacity);
// "$man$" and the block in the dash alphabet. VEXA_INSUFFICIENT_BUFFER for a
// capacity of 6 or less or one too small for the text and its NUL.
vexa_status _vexa_MangledToString(const unsigned char* block, size_t size, char* text, size_t capacity,
                                  size_t* length);
// The block of a "$man$" text. VEXA_INVALID_FIELD for a text shorter than 6
// characters, without the prefix or with a bad coding.
vexa_status _vexa_MangledFromString(const char* text, unsigned char* block, size_t capacity, size_t* size);
// Mangles a non-empty password straight into its "$man$" text.
vexa_status _vexa_WriteMangledPassword(const char* password, char* text, size_t capacity);
// Restores a "$man$" text; any other text is a plain password and is copied
// as it is. VEXA_INVALID_ARG for an empty text or one not shorter than
// `capacity`. On failure `password` is left untouched.
vexa_status _vexa_ReadMangledPassword(const char* text, char* password, size_t capacity);

// "$1$" + salt + "$" + 22 characters of MD5-crypt digest (base64 alphabet).
// The salt is at most 8 characters of `salt` after an optional "$1$" and up to
// the first "$". `capacity` must be at least 35.
vexa_status MD5_CreatePassword(const char* password, const char* salt, char* text, size_t capacity);
// The same with a fresh random salt of 8 characters.
vexa_status _vexa_CreateMD5Password(const char* password, char* text, size_t capacity);
// VEXA_OK when `password` matches `hash` (or both are empty), else
// VEXA_NOT_PERMITTED.
vexa_status _vexa_CheckPassword(const char* password, const char* hash);

}  // namespace vex
