// Map and stream message bodies: typed fields by name and by position.
#include "message/body.h"

#include <cstring>

using namespace vex;

namespace {

// Shared failure for map writes on a message whose bodyReadOnly is set, and for stream writes
// while the stream is in read mode; both report VEXA_MSG_NOT_WRITEABLE through _vexaMsg_fail.
vexa_status notWritable() { return _vexaMsg_fail(VEXA_MSG_NOT_WRITEABLE, "Message not writable"); }

// ---------------------------------------------------------------- map

template <class F>
vexa_status withMap(const char* fn, vexaMsg m, F&& body) {
    // Each map entry point runs its work inside _vexaMsg_api, with fn naming the public call. The
    // body type is checked before anything else, so handing a stream message to a map call fails
    // before the map is touched.
    return _vexaMsg_api(fn, [&]() -> vexa_status {
        vexa_status st = _vexaMsg_checkBody(m, kBodyMap);
        if (st != VEXA_OK) return st;
        // The map is created on first use, even by a read, so every body below can dereference
        // m->map. A lookup on a fresh map message then finds nothing instead of failing.
        if (!m->map) m->map = std::make_unique<FieldMap>();
        return body();
    });
}

// Fills a field through `fill` and puts it under `name`; the map is untouched on failure.
template <class Fill>
vexa_status mapSet(const char* fn, vexaMsg m, const char* name, Fill&& fill) {
    return withMap(fn, m, [&]() -> vexa_status {
        // The name is checked before writability, so a null or empty name on a read-only message
        // reports VEXA_INVALID_ARG, not the not-writable error.
        if (name == nullptr || *name == '\0')
            return _vexaMsg_fail(VEXA_INVALID_ARG, "Name can not be null or an empty string");
        if (m->bodyReadOnly) return notWritable();
        // The field is built in a local and only moved into the map after fill succeeds. Any error
        // from fill returns before put, and the local is discarded.
        Field f;
        vexa_status st = fill(f);
        if (st != VEXA_OK) return st;
        f.setName(name, false);
        // A nonzero count from put is subtracted from bodyWireRefs, and only then is
        // _vexaMsg_checkCache called. A put that reports zero skips both steps.
        int dropped = m->map->put(std::move(f));
        if (dropped) {
            m->bodyWireRefs -= dropped;
            _vexaMsg_checkCache(m);
        }
        return VEXA_OK;
    });
}

// Numbers go into the field's num storage by raw copy. Booleans arrive here already as int32_t 1
// or 0.
template <class T>
vexa_status mapSetNumber(const char* fn, vexaMsg m, const char* name, uint8_t type, T value) {
    return mapSet(fn, m, name, [&](Field& f) {
        f.type = type;
        // memcpy copies the bytes unchanged, so one template serves integer and floating types
        // alike. It writes only sizeof(T) bytes of num, for example 2 for int16_t and 8 for
        // double.
        std::memcpy(&f.num, &value, sizeof value);
        return VEXA_OK;
    });
}

// The field's setArray decides success; a nonzero status from it leaves the map unchanged, because
// mapSet returns before put.
template <class T>
vexa_status mapSetArray(const char* fn, vexaMsg m, const char* name, uint8_t type, const T* array, int32_t count) {
    return mapSet(fn, m, name, [&](Field& f) { return f.setArray(type, array, count); });
}

// out is tested only for null, as the caller's result pointer. name is tested only for null, so an
// empty name is simply searched for. Names are checked before out. A missing name returns
// VEXA_NOT_FOUND without going through _vexaMsg_fail. The caller must already have m->map in
// place, which withMap ensures.
vexa_status mapLookup(vexaMsg m, const char* name, const void* out, Field** f) {
    if (name == nullptr) return _vexaMsg_fail(VEXA_INVALID_ARG, "Name can not be null or an empty string");
    if (out == nullptr) return _vexaMsg_nullValue();
    *f = m->map->find(name);
    return *f ? VEXA_OK : VEXA_NOT_FOUND;
}

// Looks the name up, then hands the stored field to _vexaMsg_convert with the wanted type.
// Whether, for example, a stored int can be read as a long is decided there, not here.
template <class T>
vexa_status mapGet(const char* fn, vexaMsg m, const char* name, T* value, Want want) {
    return withMap(fn, m, [&]() -> vexa_status {
        Field* f = nullptr;
        vexa_status st = mapLookup(m, name, value, &f);
        if (st != VEXA_OK) return st;
        return _vexaMsg_convert(*f, want, value);
    });
}

// Runs four checks in order: the handle is valid, its body type matches, its body can be lifted,
// and it does not reach the holder. A body-type mismatch carries a message only for maps; a stream
// mismatch returns plain VEXA_INVALID_ARG. A lift failure is reported before the cycle test runs.
vexa_status checkNested(vexaMsg nested, uint32_t bodyType, vexaMsg holder) {
    if (!_vexaMsg_isValid(nested)) return VEXA_INVALID_MSG;
    if (nested->bodyType != bodyType) {
        if (bodyType == kBodyMap) return _vexaMsg_fail(VEXA_INVALID_ARG, "The nested message is not a vexaMapMsg");
        return VEXA_INVALID_ARG;
    }
    vexa_status st = _vexaMsg_liftBody(nested);
    if (st != VEXA_OK) return st;
    // A message cannot hold itself, directly or through the nested one.
    if (_vexaMsg_reaches(nested, holder)) return _vexaMsg_fail(VEXA_INVALID_ARG, "The nested message contains this message");
    return VEXA_OK;
}

// The nested checks run inside fill, so a rejected nested message leaves the holder's map
// unchanged. m is passed as the holder, so storing a message inside itself fails.
vexa_status mapSetNested(const char* fn, vexaMsg m, const char* name, vexaMsg nested, vexa_bool take,
                         uint32_t bodyType) {
    return mapSet(fn, m, name, [&](Field& f) -> vexa_status {
        vexa_status st = checkNested(nested, bodyType, m);
        if (st != VEXA_OK) return st;
        // When take is false, the nested message is retained and the field holds its own
        // reference. When take is true, the caller's reference passes to the field and no retain
        // is done.
        if (!_vexa_boolBits(take)) _vexaMsg_RetainDebug(nested);
        // The field type follows the body type: kFieldMap for map bodies, kFieldStream for
        // everything else that passed checkNested.
        f.type = bodyType == kBodyMap ? kFieldMap : kFieldStream;
        f.nested = MsgRef(nested);
        return VEXA_OK;
    });
}

// The stored field type must match exactly. Asking for a map under a name that holds a stream
// gives VEXA_CONVERSION_FAILED. The handle is copied out with no retain taken here.
vexa_status mapGetNested(const char* fn, vexaMsg m, const char* name, vexaMsg* nested, uint8_t type) {
    return withMap(fn, m, [&]() -> vexa_status {
        Field* f = nullptr;
        vexa_status st = mapLookup(m, name, nested, &f);
        if (st != VEXA_OK) return st;
        if (f->type != type) return VEXA_CONVERSION_FAILED;
        *nested = f->nested.msg;
        return VEXA_OK;
    });
}

// ---------------------------------------------------------------- stream

template <class F>
vexa_status withStream(const char* fn, vexaMsg m, F&& body) {
    // Same pattern as withMap, but for the items vector. It is created on first use so reads and
    // writes can always index it.
    return _vexaMsg_api(fn, [&]() -> vexa_status {
        vexa_status st = _vexaMsg_checkBody(m, kBodyStream);
        if (st != VEXA_OK) return st;
        if (!m->items) m->items = std::make_unique<std::vector<Field>>();
        return body();
    });
}

// Writes always append at the end of items. A failed fill appends nothing, so the stream never
// holds a half-built element.
template <class Fill>
vexa_status streamWrite(const char* fn, vexaMsg m, Fill&& fill) {
    return withStream(fn, m, [&]() -> vexa_status {
        // Once vexaStreamMsg_Reset has set readMode, every write is refused as not writable.
        if (m->readMode) return notWritable();
        Field f;
        vexa_status st = fill(f);
        if (st != VEXA_OK) return st;
        m->items->push_back(std::move(f));
        return VEXA_OK;
    });
}

// Same raw-byte copy as mapSetNumber, applied to an appended stream element.
template <class T>
vexa_status streamWriteNumber(const char* fn, vexaMsg m, uint8_t type, T value) {
    return streamWrite(fn, m, [&](Field& f) {
        f.type = type;
        std::memcpy(&f.num, &value, sizeof value);
        return VEXA_OK;
    });
}

// Array appends depend on the field's setArray status, just as the map path does.
template <class T>
vexa_status streamWriteArray(const char* fn, vexaMsg m, uint8_t type, const T* array, int32_t count) {
    return streamWrite(fn, m, [&](Field& f) { return f.setArray(type, array, count); });
}

// Unlike mapSetNested, there is no take flag. The nested message is always retained, so the caller
// keeps its own reference and the stream holds another.
vexa_status streamWriteNested(const char* fn, vexaMsg m, vexaMsg nested, uint32_t bodyType) {
    return streamWrite(fn, m, [&](Field& f) -> vexa_status {
        vexa_status st = checkNested(nested, bodyType, m);
        if (st != VEXA_OK) return st;
        _vexaMsg_RetainDebug(nested);
        f.type = bodyType == kBodyMap ? kFieldMap : kFieldStream;
        f.nested = MsgRef(nested);
        return VEXA_OK;
    });
}

// Reads the element at the cursor; the cursor moves on only when `read` succeeds.
template <class R>
vexa_status streamRead(const char* fn, vexaMsg m, const void* out, R&& read) {
    // The checks run in order: out pointer, read mode, end of items. Example: write three ints,
    // call Reset, and three reads succeed; the fourth returns VEXA_MSG_EOF with the cursor at 3. A
    // failed conversion leaves the cursor in place, so the same element can be read again as
    // another type.
    return withStream(fn, m, [&]() -> vexa_status {
        if (out == nullptr) return _vexaMsg_nullValue();
        if (!m->readMode) return _vexaMsg_fail(VEXA_MSG_NOT_READABLE, "Message not readable");
        if (m->cursor >= m->items->size()) return VEXA_MSG_EOF;
        vexa_status st = read((*m->items)[m->cursor]);
        if (st == VEXA_OK) ++m->cursor;
        return st;
    });
}

// Each typed stream read is a conversion of the element at the cursor to the wanted type.
template <class T>
vexa_status streamReadAs(const char* fn, vexaMsg m, T* value, Want want) {
    return streamRead(fn, m, value, [&](Field& f) { return _vexaMsg_convert(f, want, value); });
}

}  // namespace

extern "C" {

// The null check on the out pointer happens before any message is created.
vexa_status vexaMapMsg_Create(vexaMapMsg* message) {
    return _vexaMsg_api("vexaMapMsg_Create", [&]() -> vexa_status {
        if (message == nullptr) return _vexaMsg_nullValue();
        return _vexaMsg_createWithType(message, kBodyMap);
    });
}

// Any value that _vexa_boolBits treats as true is stored as 1, and everything else as 0. A stored
// boolean is therefore always exactly 1 or 0.
vexa_status vexaMapMsg_SetBoolean(vexaMapMsg m, const char* name, vexa_bool value) {
    int32_t b = _vexa_boolBits(value) ? 1 : 0;
    return mapSetNumber("vexaMapMsg_SetBoolean", m, name, kFieldBoolean, b);
}
vexa_status vexaMapMsg_SetByte(vexaMapMsg m, const char* name, int8_t value) {
    return mapSetNumber("vexaMapMsg_SetByte", m, name, kFieldByte, value);
}
vexa_status vexaMapMsg_SetShort(vexaMapMsg m, const char* name, int16_t value) {
    return mapSetNumber("vexaMapMsg_SetShort", m, name, kFieldShort, value);
}
vexa_status vexaMapMsg_SetChar(vexaMapMsg m, const char* name, uint16_t value) {
    return mapSetNumber("vexaMapMsg_SetChar", m, name, kFieldChar, value);
}
vexa_status vexaMapMsg_SetInt(vexaMapMsg m, const char* name, int32_t value) {
    return mapSetNumber("vexaMapMsg_SetInt", m, name, kFieldInt, value);
}
vexa_status vexaMapMsg_SetLong(vexaMapMsg m, const char* name, int64_t value) {
    return mapSetNumber("vexaMapMsg_SetLong", m, name, kFieldLong, value);
}
vexa_status vexaMapMsg_SetFloat(vexaMapMsg m, const char* name, float value) {
    return mapSetNumber("vexaMapMsg_SetFloat", m, name, kFieldFloat, value);
}
vexa_status vexaMapMsg_SetDouble(vexaMapMsg m, const char* name, double value) {
    return mapSetNumber("vexaMapMsg_SetDouble", m, name, kFieldDouble, value);
}
// The fill always returns VEXA_OK, so only the name and writability checks can make this call
// fail.
vexa_status vexaMapMsg_SetString(vexaMapMsg m, const char* name, const char* value) {
    return mapSet("vexaMapMsg_SetString", m, name, [&](Field& f) {
        f.setString(value);
        return VEXA_OK;
    });
}
// A null pointer stores a field of type kFieldNull and ignores length. Otherwise setBytes runs
// with its third argument true, where SetReferencedBytes passes false.
vexa_status vexaMapMsg_SetBytes(vexaMapMsg m, const char* name, const void* bytes, uint32_t length) {
    return mapSet("vexaMapMsg_SetBytes", m, name, [&](Field& f) {
        if (bytes == nullptr)
            f.type = kFieldNull;
        else
            f.setBytes(bytes, length, true);
        return VEXA_OK;
    });
}
vexa_status vexaMapMsg_SetReferencedBytes(vexaMapMsg m, const char* name, const void* bytes, uint32_t length) {
    return mapSet("vexaMapMsg_SetReferencedBytes", m, name, [&](Field& f) {
        // A null pointer is a null bytes value, written as the null block.
        if (bytes == nullptr)
            f.setNullBytes();
        else
            f.setBytes(bytes, length, false);
        return VEXA_OK;
    });
}
// The five array setters differ only in element type and field type tag.
vexa_status vexaMapMsg_SetShortArray(vexaMapMsg m, const char* name, const int16_t* a, int32_t count) {
    return mapSetArray("vexaMapMsg_SetShortArray", m, name, kFieldShortArray, a, count);
}
vexa_status vexaMapMsg_SetIntArray(vexaMapMsg m, const char* name, const int32_t* a, int32_t count) {
    return mapSetArray("vexaMapMsg_SetIntArray", m, name, kFieldIntArray, a, count);
}
vexa_status vexaMapMsg_SetLongArray(vexaMapMsg m, const char* name, const int64_t* a, int32_t count) {
    return mapSetArray("vexaMapMsg_SetLongArray", m, name, kFieldLongArray, a, count);
}
vexa_status vexaMapMsg_SetFloatArray(vexaMapMsg m, const char* name, const float* a, int32_t count) {
    return mapSetArray("vexaMapMsg_SetFloatArray", m, name, kFieldFloatArray, a, count);
}
vexa_status vexaMapMsg_SetDoubleArray(vexaMapMsg m, const char* name, const double* a, int32_t count) {
    return mapSetArray("vexaMapMsg_SetDoubleArray", m, name, kFieldDoubleArray, a, count);
}
// take is passed through unchanged; see mapSetNested for how it decides ownership.
vexa_status vexaMapMsg_SetMapMsg(vexaMapMsg m, const char* name, vexaMsg nested, vexa_bool take) {
    return mapSetNested("vexaMapMsg_SetMapMsg", m, name, nested, take, kBodyMap);
}
vexa_status vexaMapMsg_SetStreamMsg(vexaMapMsg m, const char* name, vexaMsg nested, vexa_bool take) {
    return mapSetNested("vexaMapMsg_SetStreamMsg", m, name, nested, take, kBodyStream);
}

// Each getter converts the named field to the wanted type through mapGet.
vexa_status vexaMapMsg_GetBoolean(vexaMapMsg m, const char* name, vexa_bool* value) {
    return mapGet("vexaMapMsg_GetBoolean", m, name, value, Want::Boolean);
}
vexa_status vexaMapMsg_GetByte(vexaMapMsg m, const char* name, int8_t* value) {
    return mapGet("vexaMapMsg_GetByte", m, name, value, Want::Byte);
}
vexa_status vexaMapMsg_GetShort(vexaMapMsg m, const char* name, int16_t* value) {
    return mapGet("vexaMapMsg_GetShort", m, name, value, Want::Short);
}
vexa_status vexaMapMsg_GetChar(vexaMapMsg m, const char* name, uint16_t* value) {
    return mapGet("vexaMapMsg_GetChar", m, name, value, Want::Char);
}
vexa_status vexaMapMsg_GetInt(vexaMapMsg m, const char* name, int32_t* value) {
    return mapGet("vexaMapMsg_GetInt", m, name, value, Want::Int);
}
vexa_status vexaMapMsg_GetLong(vexaMapMsg m, const char* name, int64_t* value) {
    return mapGet("vexaMapMsg_GetLong", m, name, value, Want::Long);
}
vexa_status vexaMapMsg_GetFloat(vexaMapMsg m, const char* name, float* value) {
    return mapGet("vexaMapMsg_GetFloat", m, name, value, Want::Float);
}
vexa_status vexaMapMsg_GetDouble(vexaMapMsg m, const char* name, double* value) {
    return mapGet("vexaMapMsg_GetDouble", m, name, value, Want::Double);
}
vexa_status vexaMapMsg_GetString(vexaMapMsg m, const char* name, const char** value) {
    return mapGet("vexaMapMsg_GetString", m, name, value, Want::String);
}
// length is checked only after a successful lookup. A missing name therefore reports
// VEXA_NOT_FOUND even when length is null, while a null bytes pointer is caught earlier by
// mapLookup.
vexa_status vexaMapMsg_GetBytes(vexaMapMsg m, const char* name, const void** bytes, uint32_t* length) {
    return withMap("vexaMapMsg_GetBytes", m, [&]() -> vexa_status {
        Field* f = nullptr;
        vexa_status st = mapLookup(m, name, bytes, &f);
        if (st != VEXA_OK) return st;
        if (length == nullptr) return _vexaMsg_nullValue();
        return _vexaMsg_convert(*f, Want::Bytes, bytes, length);
    });
}
// The returned handle is the one stored in the field, not a new reference.
vexa_status vexaMapMsg_GetMapMsg(vexaMapMsg m, const char* name, vexaMsg* nested) {
    return mapGetNested("vexaMapMsg_GetMapMsg", m, name, nested, kFieldMap);
}
vexa_status vexaMapMsg_GetStreamMsg(vexaMapMsg m, const char* name, vexaMsg* nested) {
    return mapGetNested("vexaMapMsg_GetStreamMsg", m, name, nested, kFieldStream);
}
// Copies the whole stored field out through _vexaMsg_toField, without converting to a wanted type.
vexa_status vexaMapMsg_GetField(vexaMapMsg m, const char* name, vexaMsgField* value) {
    return withMap("vexaMapMsg_GetField", m, [&]() -> vexa_status {
        Field* f = nullptr;
        vexa_status st = mapLookup(m, name, value, &f);
        if (st != VEXA_OK) return st;
        return _vexaMsg_toField(*f, value);
    });
}
// Returns a heap-allocated enumeration built as {m, true, 0} over this message.
vexa_status vexaMapMsg_GetMapNames(vexaMapMsg m, vexaMsgEnum* enumeration) {
    return withMap("vexaMapMsg_GetMapNames", m, [&]() -> vexa_status {
        if (enumeration == nullptr) return _vexaMsg_nullValue();
        *enumeration = new __vexaMsgEnum{m, true, 0};
        return VEXA_OK;
    });
}
// A missing name becomes VEXA_OK with exists set to false. Other failures, such as a null name or
// a null exists pointer, are passed through unchanged.
vexa_status vexaMapMsg_ItemExists(vexaMapMsg m, const char* name, vexa_bool* exists) {
    return withMap("vexaMapMsg_ItemExists", m, [&]() -> vexa_status {
        Field* f = nullptr;
        vexa_status st = mapLookup(m, name, exists, &f);
        if (st != VEXA_OK && st != VEXA_NOT_FOUND) return st;
        *exists = st == VEXA_OK ? VEXA_TRUE : VEXA_FALSE;
        return VEXA_OK;
    });
}

// ---------------------------------------------------------------- stream

vexa_status vexaStreamMsg_Create(vexaStreamMsg* message) {
    // Same shape as vexaMapMsg_Create, with a stream body.
    return _vexaMsg_api("vexaStreamMsg_Create", [&]() -> vexa_status {
        if (message == nullptr) return _vexaMsg_nullValue();
        return _vexaMsg_createWithType(message, kBodyStream);
    });
}

// Same 1-or-0 normalization as vexaMapMsg_SetBoolean, so stream and map booleans are stored alike.
vexa_status vexaStreamMsg_WriteBoolean(vexaStreamMsg m, vexa_bool value) {
    int32_t b = _vexa_boolBits(value) ? 1 : 0;
    return streamWriteNumber("vexaStreamMsg_WriteBoolean", m, kFieldBoolean, b);
}
vexa_status vexaStreamMsg_WriteByte(vexaStreamMsg m, int8_t value) {
    return streamWriteNumber("vexaStreamMsg_WriteByte", m, kFieldByte, value);
}
vexa_status vexaStreamMsg_WriteShort(vexaStreamMsg m, int16_t value) {
    return streamWriteNumber("vexaStreamMsg_WriteShort", m, kFieldShort, value);
}
vexa_status vexaStreamMsg_WriteChar(vexaStreamMsg m, uint16_t value) {
    return streamWriteNumber("vexaStreamMsg_WriteChar", m, kFieldChar, value);
}
vexa_status vexaStreamMsg_WriteInt(vexaStreamMsg m, int32_t value) {
    return streamWriteNumber("vexaStreamMsg_WriteInt", m, kFieldInt, value);
}
vexa_status vexaStreamMsg_WriteLong(vexaStreamMsg m, int64_t value) {
    return streamWriteNumber("vexaStreamMsg_WriteLong", m, kFieldLong, value);
}
vexa_status vexaStreamMsg_WriteFloat(vexaStreamMsg m, float value) {
    return streamWriteNumber("vexaStreamMsg_WriteFloat", m, kFieldFloat, value);
}
vexa_status vexaStreamMsg_WriteDouble(vexaStreamMsg m, double value) {
    return streamWriteNumber("vexaStreamMsg_WriteDouble", m, kFieldDouble, value);
}
// Like vexaMapMsg_SetString, this can fail only on the stream's own checks, such as read mode.
vexa_status vexaStreamMsg_WriteString(vexaStreamMsg m, const char* value) {
    return streamWrite("vexaStreamMsg_WriteString", m, [&](Field& f) {
        f.setString(value);
        return VEXA_OK;
    });
}
// A null pointer appends a kFieldNull element and ignores length. There is no referenced-bytes
// variant for streams.
vexa_status vexaStreamMsg_WriteBytes(vexaStreamMsg m, const void* bytes, uint32_t length) {
    return streamWrite("vexaStreamMsg_WriteBytes", m, [&](Field& f) {
        if (bytes == nullptr)
            f.type = kFieldNull;
        else
            f.setBytes(bytes, length, true);
        return VEXA_OK;
    });
}
vexa_status vexaStreamMsg_WriteShortArray(vexaStreamMsg m, const int16_t* a, int32_t count) {
    return streamWriteArray("vexaStreamMsg_WriteShortArray", m, kFieldShortArray, a, count);
}
vexa_status vexaStreamMsg_WriteIntArray(vexaStreamMsg m, const int32_t* a, int32_t count) {
    return streamWriteArray("vexaStreamMsg_WriteIntArray", m, kFieldIntArray, a, count);
}
vexa_status vexaStreamMsg_WriteLongArray(vexaStreamMsg m, const int64_t* a, int32_t count) {
    return streamWriteArray("vexaStreamMsg_WriteLongArray", m, kFieldLongArray, a, count);
}
vexa_status vexaStreamMsg_WriteFloatArray(vexaStreamMsg m, const float* a, int32_t count) {
    return streamWriteArray("vexaStreamMsg_WriteFloatArray", m, kFieldFloatArray, a, count);
}
vexa_status vexaStreamMsg_WriteDoubleArray(vexaStreamMsg m, const double* a, int32_t count) {
    return streamWriteArray("vexaStreamMsg_WriteDoubleArray", m, kFieldDoubleArray, a, count);
}
// Both nested writes go through checkNested with m as holder, so a stream cannot be appended to
// itself.
vexa_status vexaStreamMsg_WriteMapMsg(vexaStreamMsg m, vexaMsg nested) {
    return streamWriteNested("vexaStreamMsg_WriteMapMsg", m, nested, kBodyMap);
}
vexa_status vexaStreamMsg_WriteStreamMsg(vexaStreamMsg m, vexaMsg nested) {
    return streamWriteNested("vexaStreamMsg_WriteStreamMsg", m, nested, kBodyStream);
}

// Each typed read converts the element at the cursor and advances only on success.
vexa_status vexaStreamMsg_ReadBoolean(vexaStreamMsg m, vexa_bool* value) {
    return streamReadAs("vexaStreamMsg_ReadBoolean", m, value, Want::Boolean);
}
vexa_status vexaStreamMsg_ReadByte(vexaStreamMsg m, int8_t* value) {
    return streamReadAs("vexaStreamMsg_ReadByte", m, value, Want::Byte);
}
vexa_status vexaStreamMsg_ReadShort(vexaStreamMsg m, int16_t* value) {
    return streamReadAs("vexaStreamMsg_ReadShort", m, value, Want::Short);
}
vexa_status vexaStreamMsg_ReadChar(vexaStreamMsg m, uint16_t* value) {
    return streamReadAs("vexaStreamMsg_ReadChar", m, value, Want::Char);
}
vexa_status vexaStreamMsg_ReadInt(vexaStreamMsg m, int32_t* value) {
    return streamReadAs("vexaStreamMsg_ReadInt", m, value, Want::Int);
}
vexa_status vexaStreamMsg_ReadLong(vexaStreamMsg m, int64_t* value) {
    return streamReadAs("vexaStreamMsg_ReadLong", m, value, Want::Long);
}
vexa_status vexaStreamMsg_ReadFloat(vexaStreamMsg m, float* value) {
    return streamReadAs("vexaStreamMsg_ReadFloat", m, value, Want::Float);
}
vexa_status vexaStreamMsg_ReadDouble(vexaStreamMsg m, double* value) {
    return streamReadAs("vexaStreamMsg_ReadDouble", m, value, Want::Double);
}
vexa_status vexaStreamMsg_ReadString(vexaStreamMsg m, const char** value) {
    return streamReadAs("vexaStreamMsg_ReadString", m, value, Want::String);
}
// length is checked inside read, after the out, mode and end checks. A null length therefore fails
// without moving the cursor.
vexa_status vexaStreamMsg_ReadBytes(vexaStreamMsg m, const void** bytes, uint32_t* length) {
    return streamRead("vexaStreamMsg_ReadBytes", m, bytes, [&](Field& f) -> vexa_status {
        if (length == nullptr) return _vexaMsg_nullValue();
        return _vexaMsg_convert(f, Want::Bytes, bytes, length);
    });
}
// The whole element at the cursor is copied out through _vexaMsg_toField, and the cursor then
// advances.
vexa_status vexaStreamMsg_ReadField(vexaStreamMsg m, vexaMsgField* value) {
    return streamRead("vexaStreamMsg_ReadField", m, value, [&](Field& f) { return _vexaMsg_toField(f, value); });
}
// Reset rewinds to the first element and switches to read mode without clearing items. Calling it
// again rereads from the start, and writes fail afterwards.
vexa_status vexaStreamMsg_Reset(vexaStreamMsg m) {
    return withStream("vexaStreamMsg_Reset", m, [&]() -> vexa_status {
        m->cursor = 0;
        m->readMode = true;
        return VEXA_OK;
    });
}
// Returns VEXA_INVALID_ARG for a null field and VEXA_OK otherwise, with no other effect.
vexa_status vexaStreamMsg_FreeField(vexaMsgField* field) {
    // Fields read from a stream point into the message; nothing to free.
    return _vexaMsg_api("vexaStreamMsg_FreeField", [&] { return field ? VEXA_OK : VEXA_INVALID_ARG; });
}
// A stream message has no raw byte form of its body.
vexa_status vexaStreamMsg_GetBytes(vexaStreamMsg m, const void** bytes, uint32_t* length) {
    (void)m;
    (void)bytes;
    (void)length;
    return _vexaMsg_api("vexaStreamMsg_GetBytes", [] { return VEXA_NOT_IMPLEMENTED; });
}
vexa_status vexaStreamMsg_SetBytes(vexaStreamMsg m, const void* bytes, uint32_t length) {
    (void)m;
    (void)bytes;
    (void)length;
    return _vexaMsg_api("vexaStreamMsg_SetBytes", [] { return VEXA_NOT_IMPLEMENTED; });
}

}  // extern "C"
