// Help texts of the shell's commands.
#pragma once

// `help` with the rest of its line (null or empty for the general help).
void admin_help(const char* rest);
