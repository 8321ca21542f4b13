/*
 * Reads the wall clock through gettimeofday, breaks a time into local calendar fields, adds a
 * fractional offset in seconds to a time value with the nanosecond carry, and sleeps.
 */
#include "foundation/timing.h"

#include <sys/select.h>
#include <sys/time.h>

#include <cerrno>
#include <cmath>

namespace vex {

void _vexa_GetCurrentTime(vexaTime* out) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    out->seconds = tv.tv_sec;
    out->nanoseconds = static_cast<int32_t>(tv.tv_usec) * 1000;
}

int64_t _vexa_GetCurrentTimeMilliseconds() {
    vexaTime now;
    _vexa_GetCurrentTime(&now);
    return now.seconds * 1000 + now.nanoseconds / 1000000;
}

void _vexa_GetLocalTime(time_t when, vexaLocalTime* out) {
    struct tm lt {};
    // localtime_r fills the caller's struct instead of a shared one, so threads can call this at
    // the same time.
    localtime_r(&when, &lt);
    out->year = lt.tm_year + 1900;
    out->month = lt.tm_mon + 1;
    out->day = lt.tm_mday;
    out->hour = lt.tm_hour;
    out->minute = lt.tm_min;
    out->second = lt.tm_sec;
}

void _vexa_GetCurrentLocalTime(vexaLocalTime* out) { _vexa_GetLocalTime(std::time(nullptr), out); }

vexaTime _vexa_AddSeconds(vexaTime base, double seconds) {
    // floor keeps the fraction in [0, 1) even for negative offsets. Example: 800000000 ns plus 0.5
    // s gives 1300000000, which the loop carries into one more second and 300000000 ns.
    double whole = std::floor(seconds);
    int64_t nanos = base.nanoseconds + static_cast<int64_t>(std::llround((seconds - whole) * 1e9));
    vexaTime t;
    t.seconds = base.seconds + static_cast<int64_t>(whole);
    while (nanos > 999999999) {
        nanos -= 1000000000;
        t.seconds += 1;
    }
    t.nanoseconds = static_cast<int32_t>(nanos);
    return t;
}

void _vexa_Sleep(int64_t milliseconds) {
    if (milliseconds <= 0) return;
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    // select() updates the remaining time on Linux, so a signal only shortens one round.
    while (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno == EINTR) {
    }
}

}  // namespace vex
