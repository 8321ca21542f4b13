/*
 * Passes word reading, case-insensitive comparison and bounded integer parsing through to vex
 * library routines.
 */
#include "text/words.h"

#include "vexa/internal/text.h"

int admin_next_word(const char*& cursor, char* buffer, std::size_t size) {
  return vex::_parse_GetNextWord(&cursor, buffer, size);
}

bool admin_same_word(const char* a, const char* b) { return vex::_vexa_strcasecmp(a, b) == 0; }

bool admin_read_int(const char* text, int minimum, int maximum, int& value) {
  std::int64_t number = 0;
  if (vex::_stringToIntRange(text, 10, &number, minimum, maximum) != VEXA_OK) return false;
  value = static_cast<int>(number);
  return true;
}
