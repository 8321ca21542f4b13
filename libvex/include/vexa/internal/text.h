// Text utilities shared by the library and the admin shell: bounded copies,
// the line readers (words, tokens, name=value pairs), numbers with units and
// the 64-character text codings.
#pragma once

#include "vexa/status.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vex {

// ---- Bounded text -------------------------------------------------------

// Copies at most size - 1 characters (length 0: the whole source) and always
// ends with a NUL unless size is 0. Returns the number of characters copied.
size_t _vexa_StringCopy(char* destination, size_t size, const char* source, size_t length);
// Appends what fits in size - 1 (length 0: the whole source); ends with a NUL.
// Returns the number of characters appended.
size_t _vexa_StringCat(char* destination, size_t size, const char* source, size_t length);
// Return the number of characters actually written: at most size - 1.
int _vexa_snprintf(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int _vexa_vsnprintf(char* out, size_t size, const char* format, va_list args);
int _vexa_strcasecmp(const char* a, const char* b);
int _vexa_strncasecmp(const char* a, const char* b, size_t n);

// ---- Line reading -------------------------------------------------------
// A cursor points into a line; each reader moves it forward, and sets it to
// null once the line is used up.

// Space, tab, newline, vertical tab, form feed, carriage return.
bool _parse_IsWhitespace(char c);
// A copy without leading and trailing white space.
std::string _parse_strtrim(const char* text);
// Skips white space but stops at a newline or the end.
const char* _parse_SkipWhitespace(const char* pointer);
char* _parse_SkipWhitespace(char* pointer);
// True when the first character after white space is the end, a newline, a
// carriage return, "#" or ";".
bool _parse_IsCommentLine(const char* line);
bool _parse_HasWhitespace(const char* text);
// In place: a text starting with a double quote loses it and a final one, and
// every pair of double quotes inside becomes one.
void _parse_RemoveQuotes(char* text);

// The next white-space delimited word (quoted parts kept whole, quotes
// removed). At the end of the line: an empty word, a null cursor and VEXA_OK.
// VEXA_NOT_FOUND for a null cursor, VEXA_INVALID_FIELD for an unclosed quote,
// VEXA_INSUFFICIENT_BUFFER for a word of size or more characters.
vexa_status _parse_GetNextWord(const char** cursor, char* word, size_t size);
// The next item up to `separator` (quoted parts kept whole), trailing white
// space and quotes removed; the cursor moves past the separator, or becomes
// null when the line ended. Same codes as the word reader.
vexa_status _parse_GetNextToken(const char** cursor, char separator, char* token, size_t size);
// name=value: without "=" in the rest of the line, the rest is the name and
// the value is empty. A quoted value runs to the next quote not preceded by a
// backslash (those backslashes are dropped). VEXA_NOT_FOUND (and a null
// cursor) at the end of the line.
vexa_status _parse_GetNameValue(const char** cursor, char* name, size_t nameSize, char* value,
                                size_t valueSize);
vexa_status _parse_GetNameValueEx(const char** cursor, char* name, size_t nameSize, char* value,
                                  size_t valueSize, size_t* nameLength);

// The same readers for a cursor into a writable line.
inline vexa_status _parse_GetNextWord(char** cursor, char* word, size_t size) {
    return _parse_GetNextWord(const_cast<const char**>(cursor), word, size);
}
inline vexa_status _parse_GetNextToken(char** cursor, char separator, char* token, size_t size) {
    return _parse_GetNextToken(const_cast<const char**>(cursor), separator, token, size);
}
inline vexa_status _parse_GetNameValue(char** cursor, char* name, size_t nameSize, char* value,
                                       size_t valueSize) {
    return _parse_GetNameValue(const_cast<const char**>(cursor), name, nameSize, value, valueSize);
}
inline vexa_status _parse_GetNameValueEx(char** cursor, char* name, size_t nameSize, char* value,
                                         size_t valueSize, size_t* nameLength) {
    return _parse_GetNameValueEx(const_cast<const char**>(cursor), name, nameSize, value, valueSize,
                                 nameLength);
}

// ---- Numbers with units -------------------------------------------------

// Leading blanks, an optional "-", then digits only, within the 32-bit range;
// 0 only from the exact text "0". VEXA_INVALID_FIELD otherwise.
vexa_status _getNumericValue(const char* text, int64_t* number);
// First word: digits and an optional unit k/kb, m/mb, g/gb (any case). A zero
// other than the word "0", or a result beyond 64 bits: VEXA_INVALID_FIELD.
vexa_status _getBytesValue(const char* text, int64_t* bytes);
// First word: digits and an optional unit known by its first letters: msec,
// sec, min, hour, day; no unit means seconds. Result in milliseconds.
vexa_status _getTimeValue(const char* text, int64_t* milliseconds);
// Converts in `base`; trailing characters or a value outside the bounds (-99:
// no bound) give VEXA_INVALID_ARG and a number of 0.
vexa_status _stringToIntRange(const char* text, int base, int64_t* number, int64_t minimum, int64_t maximum);
inline constexpr int64_t kNoBound = -99;
// "0", "%lldKB", "%lldMB", "%lldGB" or "%lld"; cut to `size`.
vexa_status _parse_buildBytesValue(char* out, size_t size, int64_t bytes);
// "0", "%llimsec", "%llisec", "%llimin", "%llihour" or "%lliday"; cut to `size`.
vexa_status _parse_buildTimeValue(char* out, size_t size, int64_t milliseconds);

// ---- 64-character codings -----------------------------------------------

enum class Base64Alphabet {
    Standard = 1,  // "A"-"Z", "a"-"z", "0"-"9", "+", "/" (RFC 2045)
    Dash = 2,      // the same with "-" in place of "/"
};

// Writes `count` characters (no NUL), the lowest 6 bits of `value` first.
void _vexa_to64(char* out, unsigned long value, int count, Base64Alphabet alphabet);
// Unpadded: 3 bytes -> 4 characters; a final 1 or 2 bytes -> 2 or 3
// characters, bits right-aligned. `size` must be at least 4 * length / 3 + 5.
// The text is NUL-terminated; `count` receives its length.
vexa_status _vexa_BytesToBase64String(const unsigned char* bytes, size_t length, char* out, size_t size,
                                      size_t* count, Base64Alphabet alphabet);
// RFC 2045 with "=" padding, same size rule.
vexa_status _vexa_BytesToPaddedBase64String(const unsigned char* bytes, size_t length, char* out,
                                            size_t size, size_t* count);
// Reverse of the unpadded coding. `size` must be at least 3 * text length / 4
// + 3. A character outside the alphabet, a dangling single character or bits
// that do not fit the final bytes give VEXA_INVALID_FIELD.
vexa_status _vexa_Base64StringToBytes(const char* text, unsigned char* out, size_t size, size_t* length,
                                      Base64Alphabet alphabet);

}  // namespace vex
