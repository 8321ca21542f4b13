// From the start of the process to the command loop and back.
#pragma once

// Runs the shell; returns the process's exit status.
int admin_main(int argc, char** argv);

// Parses the command line into the shell state; may print the usage, mangle
// a phrase or end the process.
void admin_parse_command_line(int argc, char** argv);
// Whether the command line asks for JSON output (read before anything is
// printed, so that the banner can be left out).
bool admin_json_requested(int argc, char** argv);

void admin_print_usage();

// Prints the mangled form of `phrase` (prompted for twice when null) and
// ends the process.
[[noreturn]] void admin_mangle(char* phrase);
