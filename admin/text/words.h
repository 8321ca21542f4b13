// Reading the words of a command line.
#pragma once

#include <cstddef>

// Reads the next word after `cursor` into `buffer` (quotes removed) and
// moves the cursor past it; at the end of the line the word is empty and the
// cursor becomes null. 0; VEXA_NOT_FOUND when the cursor was already null;
// VEXA_INVALID_FIELD for an unclosed quote; VEXA_INSUFFICIENT_BUFFER for a
// word of `size` characters or more.
int admin_next_word(const char*& cursor, char* buffer, std::size_t size);

// Case-insensitive equality.
bool admin_same_word(const char* a, const char* b);

// Reads a whole decimal number between `minimum` and `maximum`; false when
// anything else is in the text.
bool admin_read_int(const char* text, int minimum, int maximum, int& value);
