/*
 * Implements the word syntax described in config_words.h. splitWords walks a line one character at
 * a time and tracks whether it is inside quotes. quoteWord does the reverse, so a word it writes
 * out is read back unchanged by splitWords.
 */
#include "admin/config_words.h"

namespace vexts::admin {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool splitWords(const std::string& line, std::vector<std::string>* words, std::string* text, std::string* why) {
    words->clear();
    size_t i = 0, end = line.size();
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size()) break;
        // Only a # at the start of a word, outside quotes, ends the line; a # later in a word or
        // inside quotes stays part of the word.
        if (line[i] == '#') {
            end = i;
            break;
        }
        std::string word;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (quoted) {
                if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    word += line[++i];
                } else if (c == '"') {
                    quoted = false;
                } else {
                    word += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (blank(c)) {
                break;
            } else {
                word += c;
            }
        }
        if (quoted) {
            *why = "unclosed quote";
            return false;
        }
        words->push_back(std::move(word));
    }
    // end stays at the line's length when there is no comment, so text is the whole line with
    // trailing blanks removed.
    if (text != nullptr) {
        *text = line.substr(0, end);
        while (!text->empty() && blank(text->back())) text->pop_back();
    }
    return true;
}

std::string quoteWord(const std::string& word) {
    // An empty word or one starting with # must be quoted, or it would vanish or start a comment
    // on reading; e.g. the word a b is written as "a b".
    bool plain = !word.empty() && word[0] != '#';
    for (char c : word)
        if (blank(c) || c == '"' || c == '\\') plain = false;
    if (plain) return word;
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace vexts::admin
