// Checking that input text is well-formed UTF-8.
#pragma once

#include <cstddef>

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool admin_valid_utf8(const char* text, std::size_t length);
