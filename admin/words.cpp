/*
 * Reads command words with double-quote grouping, compares words case-insensitively, and parses
 * unsigned decimal integers within bounds.
 */
#include "words.h"

#include "vexa/status.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int admin_next_word(const char*& cursor, char* buffer, std::size_t size) {
  if (cursor == nullptr) return VEXA_NOT_FOUND;
  const char* p = cursor;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') {
    buffer[0] = '\0';
    cursor = nullptr;
    return 0;
  }
  const char* start = p;
  bool quoted = false;
  // Each quote toggles quoting, so blanks inside quotes stay in the word. An odd number of quotes
  // fails.
  while (*p != '\0' && (quoted || !std::isspace(static_cast<unsigned char>(*p)))) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  if (quoted) return VEXA_INVALID_FIELD;
  std::size_t length = static_cast<std::size_t>(p - start);
  if (length >= size) return VEXA_INSUFFICIENT_BUFFER;
  std::size_t out = 0;
  // Only a word that opens with a quote is unquoted. "a""b" gives a"b: the doubled quote is kept
  // once and the final quote dropped. ab"c" is copied with its quotes.
  if (*start == '"') {
    for (std::size_t i = 1; i < length; ++i) {
      if (start[i] == '"' && i + 1 < length && start[i + 1] == '"') {
        buffer[out++] = '"';
        ++i;
      } else if (start[i] == '"' && i + 1 == length) {
        break;
      } else {
        buffer[out++] = start[i];
      }
    }
  } else {
    std::memcpy(buffer, start, length);
    out = length;
  }
  buffer[out] = '\0';
  cursor = p;
  return 0;
}

bool admin_same_word(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool admin_read_int(const char* text, int minimum, int maximum, int& value) {
  value = 0;
  // Empty text and any sign or non-digit fail, so negatives are never read. strtoll sets errno on
  // overflow.
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  }
  errno = 0;
  long long number = std::strtoll(text, nullptr, 10);
  if (errno != 0 || number < minimum || number > maximum) return false;
  value = static_cast<int>(number);
  return true;
}
