// Tab completion at the keyboard: verbs, sub-commands, the property words a
// command accepts and the names of the connected server's objects.
#pragma once

#include <string>
#include <vector>

// The words that may complete the last word of `before` (the line up to the
// cursor). Object names come from the server's own show replies, fetched once
// a connection and kind, within the command time-out. Nothing in script mode.
std::vector<std::string> admin_complete(const std::string& before);

// Forgets the names fetched so far, so that the next Tab asks the server
// again (after a command that may have made or removed objects).
void admin_forget_completion_names();
