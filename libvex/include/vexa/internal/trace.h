// Trace items, log targets (console and size-rotated log files), the client
// trace lines and the echoed output of the admin shell.
#pragma once

#include "vexa/status.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace vex {

// The low four bits are severities that every target prints whatever its mask.
inline constexpr uint32_t VEXA_TRACE_FATAL = 0x1;
inline constexpr uint32_t VEXA_TRACE_SEVERE = 0x2;
inline constexpr uint32_t VEXA_TRACE_ERROR = 0x4;
inline constexpr uint32_t VEXA_TRACE_NOTICE = 0x8;
inline constexpr uint32_t VEXA_TRACE_SEVERITIES = 0xF;

inline constexpr uint32_t VEXA_TRACE_INFO = 0x10;
inline constexpr uint32_t VEXA_TRACE_WARNING = 0x20;
inline constexpr uint32_t VEXA_TRACE_ACL = 0x40;
inline constexpr uint32_t VEXA_TRACE_LIMITS = 0x80;
inline constexpr uint32_t VEXA_TRACE_SSL = 0x100;
inline constexpr uint32_t VEXA_TRACE_SSL_DEBUG = 0x200;
inline constexpr uint32_t VEXA_TRACE_ROUTE = 0x400;
inline constexpr uint32_t VEXA_TRACE_ROUTE_DEBUG = 0x800;
inline constexpr uint32_t VEXA_TRACE_ADMIN = 0x1000;
inline constexpr uint32_t VEXA_TRACE_CONFIG = 0x2000;
inline constexpr uint32_t VEXA_TRACE_DXADV = 0x4000;
inline constexpr uint32_t VEXA_TRACE_CONNECT = 0x8000;
inline constexpr uint32_t VEXA_TRACE_CONNECT_ERROR = 0x10000;
inline constexpr uint32_t VEXA_TRACE_PRODCONS = 0x20000;
inline constexpr uint32_t VEXA_TRACE_DEST = 0x40000;
inline constexpr uint32_t VEXA_TRACE_TX = 0x80000;
inline constexpr uint32_t VEXA_TRACE_QK = 0x100000;
inline constexpr uint32_t VEXA_TRACE_MEMORY = 0x200000;
inline constexpr uint32_t VEXA_TRACE_MEMORY_DEBUG = 0x400000;
inline constexpr uint32_t VEXA_TRACE_LDAP_DEBUG = 0x1000000;
inline constexpr uint32_t VEXA_TRACE_AUTH = 0x2000000;
inline constexpr uint32_t VEXA_TRACE_MSG = 0x4000000;
inline constexpr uint32_t VEXA_TRACE_FLOW = 0x8000000;
inline constexpr uint32_t VEXA_TRACE_DEBUG = 0x80000000u;
inline constexpr uint32_t VEXA_TRACE_DEFAULT = 0x40174F0;

struct vexTraceItemName {
    const char* name;
    uint32_t bits;
};
// The option names of the trace items, "default" last; ends with {nullptr, 0}.
extern const vexTraceItemName vexTraceItemNames[];
// The bits of a named item (exact, case-sensitive), or 0 for an unknown name.
uint32_t _vexTraceItems_Lookup(const char* name);

// A requested change of a target's items: set replaces (when non-zero), then
// add ors in, then remove clears.
struct vexTraceItemsChange {
    uint32_t add = 0;
    uint32_t set = 0;
    uint32_t remove = 0;
};

using vexTraceRotateCallback = void (*)(const char* logPath, const char* backupPath, void* arg);

// Targets. "CONSOLE" names the console; any other name is the path of a log
// file that the caller opened (the library never closes it except to rotate).
vexa_status _vexTrace_AddLogTarget(const char* name, FILE* file, uint32_t mask);
vexa_status _vexTrace_AddLogTargetEx(const char* name, FILE* file, const char* backupDir,
                                     int64_t maxSize, uint32_t mask,
                                     vexTraceRotateCallback callback, void* arg);
vexa_status _vexTrace_RemoveLogTarget(const char* name);
vexa_status _vexTrace_GetLogTarget(const char* name, FILE** file);
vexa_status _vexTrace_SetTraceMask(const char* name, uint32_t mask);
vexa_status _vexTrace_AddTraceItem(const char* name, uint32_t bits);
vexa_status _vexTrace_RemoveTraceItem(const char* name, uint32_t bits);
vexa_status _vexTrace_UpdateItems(const char* name, const vexTraceItemsChange* change);
void _vexTraceItems_Normalize(vexTraceItemsChange* change);

void _vexTrace(uint32_t items, const char* format, ...) __attribute__((format(printf, 2, 3)));
void _vexTraceIntoTarget(const char* name, uint32_t items, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void _vexBanner(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Rotates a file target: to `backupPath` when given, else to the next free
// "<log>.<n>".
vexa_status _vexTrace_RotateLog(const char* name, const char* backupPath);
void _vexTrace_AllowTimeOutput(bool on);

// Echoed output (confirmations of the admin shell): printed to standard output
// and flushed while echo is on (the default), dropped otherwise.
void _vexTrace_SetEcho(bool on);
bool _vexTrace_GetEcho();
void _vexTrace_Echo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Client trace lines: target 0 writes nothing, 1 standard output, any other
// value standard error.
void _vexClientTrace(int target, const char* format, ...) __attribute__((format(printf, 2, 3)));
void _vexClientTraceTimeMillis(int target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The one lock of all trace output: hold it to keep a multi-line dump together.
std::recursive_mutex& _vexClientTrace_getLock();
vexa_status _vexClientTrace_Init();
// Forgets every target (their files stay open).
void _vexClientTrace_Destroy();

// "YYYY-MM-DD hh:mm:ss" of the local time, cut to `size`.
void _vexTrace_GetTimeString(char* buffer, size_t size);
// Writes the log time ("YYYY-MM-DD hh:mm:ss[.mmm] ") to `file`; returns the bytes written.
int logtimeMillis(FILE* file, bool withMillis);

}  // namespace vex
