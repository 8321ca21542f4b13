// Small terminal dialogues: answer lines, secrets without echo, yes/no
// questions and the time stamp line.
#pragma once

#include <cstddef>
#include <string>

// Prints `prompt` (when given) and reads one answer line from standard input.
// 0, VEXA_INVALID_ARG for a missing buffer or a size below 2,
// VEXA_INVALID_FIELD in script mode, VEXA_IO_FAILED at end of input.
int admin_read_line(const char* prompt, char* buffer, std::size_t size);

// Reads a line from the terminal without echo. 0, VEXA_INVALID_ARG for bad
// arguments, VEXA_IO_FAILED when the read fails or is interrupted. The
// terminal's echo is back on whatever happens.
int admin_read_secret(const char* prompt, char* buffer, std::size_t size);

// Asks a yes/no question; true only for yes (always yes in expert mode).
bool admin_confirm(const char* question);

// "YYYY-MM-DD hh:mm:ss" of the local time.
std::string admin_time_text();

// Prints the time stamp line, only in time mode.
void admin_print_time();
