#include "foundation/error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vex {
namespace {

constexpr size_t kTextSize = 5120;

struct ThreadErrorTexts {
    char lastError[kTextSize] = {};
    char stack[kTextSize] = {};
};

thread_local ThreadErrorTexts t_texts;

}  // namespace

void _vexaLocalErrorStorage_Clear() {
    t_texts.lastError[0] = '\0';
    t_texts.stack[0] = '\0';
}

void _vexaLocalErrorString_Clear() { t_texts.lastError[0] = '\0'; }

void _vexaLocalErrorStack_Clear() { t_texts.stack[0] = '\0'; }

vexa_status _vexaLocalErrorString_VWrite(const char* name, const char* format, va_list args) {
    if (name == nullptr) name = "(unknown)";
    size_t nameLen = std::strlen(name);
    size_t stackLen = std::strlen(t_texts.stack);
    if (nameLen + 1 + stackLen <= kTextSize - 1) {
        std::memcpy(t_texts.stack + stackLen, name, nameLen);
        t_texts.stack[stackLen + nameLen] = '\n';
        t_texts.stack[stackLen + nameLen + 1] = '\0';
    }
    if (format != nullptr && t_texts.lastError[0] == '\0') {
        char message[kTextSize - 1];
        std::vsnprintf(message, sizeof message, format, args);
        time_t now = std::time(nullptr);
        struct tm lt {};
        localtime_r(&now, &lt);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900,
                      lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
        // "time: message", cut to 5118 characters.
        size_t used = 0;
        for (const char* part : {static_cast<const char*>(stamp), ": ", static_cast<const char*>(message)}) {
            size_t n = std::min(std::strlen(part), kTextSize - 2 - used);
            std::memcpy(t_texts.lastError + used, part, n);
            used += n;
        }
        t_texts.lastError[used] = '\0';
    }
    return VEXA_OK;
}

vexa_status _vexaLocalErrorString_Write(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vexa_status st = _vexaLocalErrorString_VWrite(name, format, args);
    va_end(args);
    return st;
}

}  // namespace vex
