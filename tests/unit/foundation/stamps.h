// Replaces each local time stamp "YYYY-MM-DD hh:mm:ss" in a text by "<T>" and
// each with milliseconds by "<T.ms>", so that outputs compare exactly.
#pragma once

#include <cctype>
#include <string>

inline std::string maskStamps(const std::string& s) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    auto fits = [&](size_t at, const std::string& pattern) {
        if (at + pattern.size() > s.size()) return false;
        for (size_t i = 0; i < pattern.size(); ++i) {
            char c = s[at + i];
            if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != pattern[i]) return false;
        }
        return true;
    };
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (fits(i, shape)) {
            i += shape.size();
            if (fits(i, ".ddd")) {
                out += "<T.ms>";
                i += 4;
            } else {
                out += "<T>";
            }
        } else {
            out += s[i++];
        }
    }
    return out;
}
