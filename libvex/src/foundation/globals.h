// Library-wide state: open and close, the settings record, the library-wide
// counters and the checks shared by several areas.
#pragma once

#include "vexa/globals.h"

#include <cstdint>

namespace vex {

// Opens the library when it is not open (every creating call and every
// settings call does this first).
vexa_status _vexa_Allocate();
bool _vexa_IsAllocated();

// Request IDs run 1, 2, ..., 2147483646, 1, ...
int32_t _vexa_GetResponseID();
// Sequences for message IDs and temporary destination names; the first value is 1.
int64_t _vexa_getClientIDSeq();
int64_t _vexa_getTempIDSeq();
// Serial number of each created message; the first value is 1.
int64_t _vexa_getMsgSerial();

bool _vexa_checkAcknowledgeMode(int32_t mode);
bool _vexa_checkDeliveryMode(int32_t mode);

// Settings read when the library opened and fixed values of the settings record.
bool _vexax_PoolsOn();
// May received texts and bytes point into the private wire copies? Set from
// VEXA_CCLIENT_NOWIREREF each time the library opens; the setter is for tests
// and tools that want the other behaviour while the library stays open.
bool _vexax_WireRefOn();
void _vexax_SetWireRefOn(bool on);
int32_t _vexax_GlobalPingInterval();  // seconds
int32_t _vexax_DupsOkBatchSize();     // 0: no limit
// The decimal values of VEXA_CCLIENT_TRACE_INOUT and VEXA_CCLIENT_TRACE_INOUT_TARGET
// when they were set at the last open.
bool _vexax_TraceInOut(int32_t* value);
bool _vexax_TraceInOutTarget(int32_t* value);

// The one shared reply that carries only a request ID. It is made once by
// `create` on first use and lives as long as the process, so a reader thread
// that still holds it after the library closed never sees it freed.
void* _vexax_SharedReply(void* (*create)());

// Moves the request-ID counter (the last ID handed out).
void _vexa_SetResponseIDCounter(int32_t value);

}  // namespace vex
