// The command loop: reads command lines, runs the shell's own commands and
// hands every other command to the server conversation.
#pragma once

#include "shell/local_commands.h"

// 0 with the command text, VEXA_NOT_FOUND at the end of the script,
// VEXA_IO_FAILED when reading fails, VEXA_INVALID_FIELD for a line that was
// refused (too long, NUL byte, not UTF-8) after its message was printed.
int admin_read_command(const char** command);

// Runs until an exit command or the end of input; 0, or the failure.
int admin_loop();
