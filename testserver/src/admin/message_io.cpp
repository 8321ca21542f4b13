/*
 * Wraps the client library's C message API for admin requests and replies. check turns any non-OK
 * status into an exception, and OwnedMsg destroys a message through MsgDeleter when it goes out of
 * scope. Fields reads either a map body or a message's properties by name through the private get:
 * an absent field becomes nullopt, and a field of the wrong type becomes an AdminError with
 * VEXA_INVALID_ARG. MapWriter sets body fields in a chain, with each setter returning the writer
 * and throwing through check with the field name as its text.
 */
#include "admin/message_io.h"

#include <cstring>
#include <new>

namespace vexts::admin {

// Tolerates null, so a direct call on an empty handle makes no library call.
void MsgDeleter::operator()(vexaMsg m) const {
    if (m != nullptr) vexaMsg_Destroy(m);
}

// VEXA_NO_MEMORY becomes std::bad_alloc so memory exhaustion surfaces the standard way. Every
// other non-OK status becomes a runtime_error whose text names the action, such as "reading a
// field failed with status N".
void check(int status, const char* what) {
    if (status == VEXA_OK) return;
    if (status == VEXA_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string(what) + " failed with status " + std::to_string(status));
}

OwnedMsg newMapMessage() {
    vexaMsg m = nullptr;
    check(vexaMapMsg_Create(&m), "creating a map message");
    return OwnedMsg(m);
}

// The copy is wrapped in OwnedMsg before MakeWriteable, so a failure there still destroys it, and
// the caller gets a message it can write into.
OwnedMsg copyMessage(vexaMsg m) {
    vexaMsg copy = nullptr;
    check(vexaMsg_CreateCopy(m, &copy), "copying a message");
    OwnedMsg owned(copy);
    check(vexaMsg_MakeWriteable(copy), "copying a message");
    return owned;
}

namespace {

AdminError badType(const char* name) {
    return AdminError(VEXA_INVALID_ARG, std::string("invalid type of field '") + name + "'");
}

}  // namespace

// props_ chooses between the property lookup and the map-field lookup, and a null message reads as
// having no fields. VEXA_NOT_FOUND is the only non-OK status turned into false; any other status
// throws through check.
bool Fields::get(const char* name, vexaMsgField* f) const {
    if (msg_ == nullptr) return false;
    vexa_status st = props_ ? vexaMsg_GetProperty(msg_, name, f) : vexaMapMsg_GetField(msg_, name, f);
    if (st == VEXA_NOT_FOUND) return false;
    check(st, "reading a field");
    return true;
}

bool Fields::has(const char* name) const {
    vexaMsgField f{};
    return get(name, &f);
}

std::optional<int> Fields::typeOf(const char* name) const {
    vexaMsgField f{};
    if (!get(name, &f)) return std::nullopt;
    return f.type;
}

// Widens every integral field type to int64_t, with bool read as 0 or 1. Floating, text, bytes and
// nested fields are refused; a double field, for example, throws badType.
std::optional<int64_t> Fields::integer(const char* name) const {
    vexaMsgField f{};
    if (!get(name, &f)) return std::nullopt;
    switch (f.type) {
        case VEXA_FIELD_TYPE_BOOL: return f.data.boolValue ? 1 : 0;
        case VEXA_FIELD_TYPE_BYTE: return f.data.byteValue;
        case VEXA_FIELD_TYPE_WCHAR: return f.data.wcharValue;
        case VEXA_FIELD_TYPE_SHORT: return f.data.shortValue;
        case VEXA_FIELD_TYPE_INT: return f.data.intValue;
        case VEXA_FIELD_TYPE_LONG: return f.data.longValue;
        default: throw badType(name);
    }
}

std::optional<bool> Fields::boolean(const char* name) const {
    vexaMsgField f{};
    if (!get(name, &f)) return std::nullopt;
    if (f.type != VEXA_FIELD_TYPE_BOOL) throw badType(name);
    return f.data.boolValue != VEXA_FALSE;
}

std::optional<std::string> Fields::text(const char* name) const {
    vexaMsgField f{};
    if (!get(name, &f)) return std::nullopt;
    if (f.type != VEXA_FIELD_TYPE_UTF8) throw badType(name);
    // A null UTF-8 pointer reads as empty text instead of reaching the std::string constructor.
    return std::string(f.data.utf8Value ? f.data.utf8Value : "");
}

std::optional<std::string> Fields::bytes(const char* name) const {
    vexaMsgField f{};
    if (!get(name, &f)) return std::nullopt;
    if (f.type != VEXA_FIELD_TYPE_BYTES) throw badType(name);
    const char* p = static_cast<const char*>(f.data.bytesValue);
    // Copies exactly f.size bytes, so embedded zero bytes survive; a null pointer gives an empty
    // string.
    return p ? std::string(p, f.size) : std::string();
}

std::optional<Fields> Fields::map(const char* name) const {
    vexaMsgField f{};
    // Property readers have no nested maps and report absent. The result views the nested message
    // without owning it, so it must not outlive the outer message.
    if (props_ || !get(name, &f)) return std::nullopt;
    if (f.type != VEXA_FIELD_TYPE_MSG || f.data.msgValue == nullptr) throw badType(name);
    return Fields(f.data.msgValue, false);
}

std::vector<std::string> Fields::names() const {
    std::vector<std::string> out;
    if (msg_ == nullptr) return out;
    vexaMsgEnum e = nullptr;
    check(props_ ? vexaMsg_GetPropertyNames(msg_, &e) : vexaMapMsg_GetMapNames(msg_, &e), "listing fields");
    const char* name = nullptr;
    while (vexaMsgEnum_GetNextName(e, &name) == VEXA_OK) out.emplace_back(name);
    vexaMsgEnum_Destroy(e);
    return out;
}

MapWriter& MapWriter::boolean(const char* name, bool v) {
    // Each setter passes the field name to check as the failure text and returns *this so calls
    // chain.
    check(vexaMapMsg_SetBoolean(msg_, name, v ? VEXA_TRUE : VEXA_FALSE), name);
    return *this;
}
MapWriter& MapWriter::byte(const char* name, int8_t v) {
    check(vexaMapMsg_SetByte(msg_, name, v), name);
    return *this;
}
MapWriter& MapWriter::shortv(const char* name, int16_t v) {
    check(vexaMapMsg_SetShort(msg_, name, v), name);
    return *this;
}
MapWriter& MapWriter::int32(const char* name, int32_t v) {
    check(vexaMapMsg_SetInt(msg_, name, v), name);
    return *this;
}
MapWriter& MapWriter::real(const char* name, double v) {
    check(vexaMapMsg_SetDouble(msg_, name, v), name);
    return *this;
}

MapWriter& MapWriter::int64(const char* name, int64_t v) {
    check(vexaMapMsg_SetLong(msg_, name, v), name);
    return *this;
}
MapWriter& MapWriter::text(const char* name, const std::string& v) {
    check(vexaMapMsg_SetString(msg_, name, v.c_str()), name);
    return *this;
}
MapWriter& MapWriter::bytes(const char* name, const std::string& v) {
    check(vexaMapMsg_SetBytes(msg_, name, v.data(), static_cast<uint32_t>(v.size())), name);
    return *this;
}
MapWriter& MapWriter::map(const char* name, OwnedMsg nested) {
    // VEXA_TRUE hands the nested message to the map. release runs only after the call succeeded,
    // so if the set throws, nested still destroys the message.
    check(vexaMapMsg_SetMapMsg(msg_, name, nested.get(), VEXA_TRUE), name);
    nested.release();
    return *this;
}

}  // namespace vexts::admin
