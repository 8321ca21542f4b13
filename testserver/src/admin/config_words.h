// The word syntax of the configuration file: words are separated by blanks;
// double quotes keep blanks, "#" and "=" inside a word (a backslash escapes
// a quote or a backslash within quotes); "#" at the start of a word outside
// quotes starts a comment that runs to the end of the line.
#pragma once

#include <string>
#include <vector>

namespace vexts::admin {

// Cuts one line into words; false with a reason for an unclosed quote.
// `text` gets the line without its comment and without trailing blanks.
bool splitWords(const std::string& line, std::vector<std::string>* words, std::string* text, std::string* why);
// The word as written: unchanged when it needs no quotes, else quoted.
std::string quoteWord(const std::string& word);

}  // namespace vexts::admin
