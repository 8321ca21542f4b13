// Wall-clock time values, the local calendar breakdown, and sleeping.
#pragma once

#include <cstdint>
#include <ctime>

namespace vex {

struct vexaTime {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;  // 0..999999999
};

struct vexaLocalTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Wall clock with microsecond resolution.
void _vexa_GetCurrentTime(vexaTime* out);
int64_t _vexa_GetCurrentTimeMilliseconds();
void _vexa_GetLocalTime(time_t when, vexaLocalTime* out);
void _vexa_GetCurrentLocalTime(vexaLocalTime* out);

// `base` plus a timeout in seconds, the nanoseconds carried into whole seconds.
vexaTime _vexa_AddSeconds(vexaTime base, double seconds);

// Waits the given milliseconds (nothing at all for 0 or less).
void _vexa_Sleep(int64_t milliseconds);

}  // namespace vex
