/*
 * Builds and reads the typed properties of control messages. Each setter goes through put, which
 * creates the message's property map on first use, stores a new field of the given type under the
 * name and hands back the stored field so the setter writes its value there. Readers go through
 * find, which first lifts the message's properties and returns null for a null message, a failed
 * lift or a missing map. The readers accept only the field types they list and leave the output
 * untouched when they return false.
 */
#include "transport/conn_props.h"

#include "foundation/error.h"
#include "message/message.h"

#include <cstring>

namespace vex {

namespace {

Field& put(vexaMsg m, const char* name, uint8_t type) {
    if (!m->props) m->props = std::make_unique<FieldMap>();
    Field f;
    f.setName(name, false);
    f.type = type;
    m->props->put(std::move(f));
    // The field was moved into the map, so it is looked up again by name; writing to the local f
    // would change nothing that is stored.
    return *m->props->find(name);
}

Field* find(vexaMsg m, const char* name) {
    if (m == nullptr || _liftProperties(m) != VEXA_OK) {
        // A failed lift clears the error storage, so an absent property leaves no error text
        // behind.
        _vexaLocalErrorStorage_Clear();
        return nullptr;
    }
    return m->props ? m->props->find(name) : nullptr;
}

}  // namespace

void _vexaProp_setBoolean(vexaMsg m, const char* name, bool value) { put(m, name, kFieldBoolean).num.b = value ? 1 : 0; }
void _vexaProp_setByte(vexaMsg m, const char* name, int8_t value) { put(m, name, kFieldByte).num.i8 = value; }
void _vexaProp_setShort(vexaMsg m, const char* name, int16_t value) { put(m, name, kFieldShort).num.s = value; }
void _vexaProp_setInt(vexaMsg m, const char* name, int32_t value) { put(m, name, kFieldInt).num.i = value; }
void _vexaProp_setLong(vexaMsg m, const char* name, int64_t value) { put(m, name, kFieldLong).num.l = value; }
void _vexaProp_setString(vexaMsg m, const char* name, const char* value) { put(m, name, kFieldString).setString(value); }
void _vexaProp_setBytes(vexaMsg m, const char* name, const void* bytes, size_t length) {
    put(m, name, kFieldBytes).setBytes(bytes, length, true);
}

void _vexaProp_wipeBytes(vexaMsg m, const char* name) {
    // Unlike the readers, this does not lift properties first. Only a bytes field with its own
    // buffer is zeroed.
    Field* f = m->props ? m->props->find(name) : nullptr;
    if (f != nullptr && f->type == kFieldBytes && f->owned) std::memset(f->owned.get(), 0, f->size);
}

bool _vexaProp_getInteger(vexaMsg m, const char* name, int64_t* value) {
    Field* f = find(m, name);
    if (f == nullptr) return false;
    switch (f->type) {
        // Every integer width is widened to int64_t; for example, a byte field of -3 reads as -3.
        case kFieldByte: *value = f->num.i8; return true;
        case kFieldShort: *value = f->num.s; return true;
        case kFieldInt: *value = f->num.i; return true;
        case kFieldLong: *value = f->num.l; return true;
        default: return false;
    }
}

bool _vexaProp_getShort(vexaMsg m, const char* name, int64_t* value) {
    Field* f = find(m, name);
    if (f == nullptr) return false;
    // Only short and byte fields are accepted here; int and long fields return false.
    if (f->type == kFieldShort) *value = f->num.s;
    else if (f->type == kFieldByte) *value = f->num.i8;
    else return false;
    return true;
}

bool _vexaProp_getBoolean(vexaMsg m, const char* name, bool* value) {
    Field* f = find(m, name);
    if (f == nullptr || f->type != kFieldBoolean) return false;
    *value = f->num.b != 0;
    return true;
}

bool _vexaProp_getText(vexaMsg m, const char* name, std::string* value) {
    Field* f = find(m, name);
    if (f == nullptr || f->type != kFieldString || f->data == nullptr) return false;
    value->assign(f->text());
    return true;
}

}  // namespace vex
