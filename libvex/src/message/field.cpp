// Typed fields, field maps, the conversion rules and typed objects on the wire.
#include "message/message.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vex {

// ---------------------------------------------------------------- fields

MsgRef& MsgRef::operator=(MsgRef&& o) noexcept {
    // A self-move does nothing. Otherwise the held message is released before o's is taken, and o
    // is left holding no message.
    if (this != &o) {
        if (msg) release();
        msg = o.msg;
        o.msg = nullptr;
    }
    return *this;
}

// Release hands the held handle to _vexaMsg_ReleasedDebug.
void MsgRef::release() noexcept { _vexaMsg_ReleasedDebug(msg); }

// Sets the name and its hash, which FieldMap compares before the text. A wire name is kept as a
// view into the received buffer without a copy. Any other name is copied into an owned
// NUL-terminated buffer, with nameLen holding its length without the NUL.
void Field::setName(std::string_view n, bool fromWire) {
    nameHash = _vexaField_hashName(n);
    if (fromWire) {
        wireName = n;
        nameFromWire = true;
    } else {
        nameOwned = std::make_unique_for_overwrite<char[]>(n.size() + 1);
        if (!n.empty()) std::memcpy(nameOwned.get(), n.data(), n.size());  // an empty view may be null
        nameOwned[n.size()] = '\0';
        nameLen = static_cast<uint32_t>(n.size());
        nameFromWire = false;
    }
}

void Field::setString(const char* text) {
    // NULL text turns the field into a null field, and data and size are left as they were.
    if (text == nullptr) {
        type = kFieldNull;
        return;
    }
    size_t len = std::strlen(text);
    // The stored size counts the NUL and must fit in uint32, so the text length must stay below
    // 0xFFFFFFFF.
    if (len >= 0xFFFFFFFFu) throw std::bad_alloc();
    owned = std::make_unique_for_overwrite<uint8_t[]>(len + 1);
    std::memcpy(owned.get(), text, len + 1);
    data = owned.get();
    // The size includes the NUL, so "abc" is stored as 4 bytes.
    size = static_cast<uint32_t>(len + 1);
    type = kFieldString;
}

namespace {
// What an empty bytes value points to, so that it stays apart from a null one.
constexpr uint8_t kNoBytes[1] = {0};
}  // namespace

// A NULL pointer or a zero length gives an empty value that points at kNoBytes; setNullBytes uses
// a NULL pointer instead, and both have size 0. With copy false the field only borrows bytes,
// which must then outlive it.
void Field::setBytes(const void* bytes, size_t length, bool copy) {
    type = kFieldBytes;
    if (bytes == nullptr || length == 0) {
        data = kNoBytes;
        size = 0;
        return;
    }
    if (length > 0xFFFFFFFFu) throw std::bad_alloc();
    if (copy) {
        owned = std::make_unique_for_overwrite<uint8_t[]>(length);
        std::memcpy(owned.get(), bytes, length);
        data = owned.get();
    } else {
        data = static_cast<const uint8_t*>(bytes);
    }
    size = static_cast<uint32_t>(length);
}

// A null bytes value keeps the bytes type with a NULL pointer, which the wire size and writeObject
// encode as length -1.
void Field::setNullBytes() {
    type = kFieldBytes;
    data = nullptr;
    size = 0;
}

// Copies count elements of arrayType into an owned buffer, and size holds the element count, not
// the byte count. The checks run in order: a NULL array with a count, then a negative count, then
// an unknown type, which returns VEXA_INVALID_TYPE without recorded text. A count of 0 stores a
// NULL pointer.
vexa_status Field::setArray(uint8_t arrayType, const void* elements, int64_t count) {
    if (elements == nullptr && count != 0)
        return _vexaMsg_fail(VEXA_INVALID_ARG, "For a NULL array, the 'count' parameter must be equal to zero");
    if (count < 0)
        return _vexaMsg_fail(VEXA_INVALID_ARG, "For an array, the 'count' parameter must be a positive value");
    size_t elem = _vexaStream_getArrayElementSize(arrayType);
    if (elem == 0) return VEXA_INVALID_TYPE;
    type = arrayType;
    size = static_cast<uint32_t>(count);
    if (count == 0) {
        data = nullptr;
        return VEXA_OK;
    }
    // The byte size must not wrap and must stay describable on the wire.
    if (static_cast<uint64_t>(count) > 0x7FFFFFFFu / elem) return VEXA_NO_MEMORY;
    // For a 4-byte element the cap is 0x7FFFFFFF / 4 = 536870911 elements, so this product stays
    // within that bound.
    size_t bytes = static_cast<size_t>(count) * elem;
    owned = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    std::memcpy(owned.get(), elements, bytes);
    data = owned.get();
    return VEXA_OK;
}

// ---------------------------------------------------------------- maps

namespace {
// Below this many fields a scan is faster than the index.
constexpr size_t kIndexFrom = 8;
}

// Hashes the name and looks it up; SIZE_MAX means not found.
size_t FieldMap::findIndex(std::string_view name) const { return findIndex(name, _vexaField_hashName(name)); }

// With no index, fields_ is scanned in order. Otherwise slots_ is an open-addressing table with
// linear probing: a slot holds a field position plus one, 0 marks an empty slot, and the size is a
// power of two so the mask wraps probes. The probe stops at the first empty slot, which always
// exists because put keeps the table at most half full.
size_t FieldMap::findIndex(std::string_view name, uint32_t h) const {
    if (slots_.empty()) {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].nameHash == h && fields_[i].name() == name) return i;
        return SIZE_MAX;
    }
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask; slots_[i] != 0; i = (i + 1) & mask) {
        const Field& f = fields_[slots_[i] - 1];
        if (f.nameHash == h && f.name() == name) return slots_[i] - 1;
    }
    return SIZE_MAX;
}

// Builds a fresh table of size slots, which must be a power of two, and inserts every field in
// order with the same probing the lookup uses.
void FieldMap::rebuildSlots(size_t size) {
    std::vector<uint32_t> slots(size, 0);
    size_t mask = size - 1;
    for (size_t at = 0; at < fields_.size(); ++at) {
        size_t i = fields_[at].nameHash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<uint32_t>(at + 1);
    }
    slots_ = std::move(slots);
}

// The pointer is into fields_, so a later put that appends may move the field.
Field* FieldMap::find(std::string_view name) {
    size_t at = findIndex(name);
    return at == SIZE_MAX ? nullptr : &fields_[at];
}

// Adds a field, or replaces the one with the same name while keeping its place in the order.
// Returns the wire reference count of the replaced field, or 0 when the name is new, so a caller
// that counts wire references can subtract it.
int FieldMap::put(Field&& field) {
    size_t at = findIndex(field.name(), field.nameHash);
    if (at != SIZE_MAX) {
        // The slot keeps its place in the order (and in the index: same name, same hash).
        int refs = fields_[at].wireRefs();
        fields_[at] = std::move(field);
        return refs;
    }
    // The first field reserves room for 8, the count at which the index starts.
    if (fields_.empty() && fields_.capacity() == 0) fields_.reserve(8);
    fields_.push_back(std::move(field));
    size_t n = fields_.size();
    // The index is created when the eighth field arrives. It is rebuilt whenever the table is
    // smaller than twice the field count, starting at 32 and doubling until it holds at least four
    // times the count. At 8 fields that gives 32 slots; at 17 fields 32 is below 34, so the table
    // grows to 128. Otherwise only the new field is inserted.
    if (n >= kIndexFrom) {
        // Kept at most half full.
        if (slots_.size() < 2 * n) {
            size_t size = 32;
            while (size < 4 * n) size *= 2;
            rebuildSlots(size);
        } else {
            // The new field is last, so its slot value is n, its position plus one.
            size_t mask = slots_.size() - 1;
            size_t i = fields_.back().nameHash & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = static_cast<uint32_t>(n);
        }
    }
    return 0;
}

// Both the index and the fields are emptied, so lookups go back to scanning.
void FieldMap::clear() {
    slots_.clear();
    fields_.clear();
}

// ---------------------------------------------------------------- conversions

namespace {

// Type word for conversion errors. Types without a case here, char among them, print as "unknown".
const char* storedWord(uint8_t type) {
    switch (type) {
        case kFieldBoolean: return "boolean";
        case kFieldByte: return "byte";
        case kFieldShort: return "short";
        case kFieldInt: return "int";
        case kFieldLong: return "long";
        case kFieldFloat: return "float";
        case kFieldDouble: return "double";
        case kFieldString: return "string";
        default: return "unknown";
    }
}

const char* wantWord(Want w) {
    switch (w) {
        case Want::Boolean: return "boolean";
        case Want::Byte: return "byte";
        case Want::Short: return "short";
        case Want::Char: return "char";
        case Want::Int: return "int";
        case Want::Long: return "long";
        case Want::Float: return "float";
        case Want::Double: return "double";
        case Want::String: return "string";
        case Want::Bytes: return "byte array";
    }
    return "unknown";
}

// Formats like printf into a std::string. Output of up to 31 characters fits the 32-byte stack
// buffer and is returned at once. Longer output is measured by the first pass and formatted again
// into a string of exactly that size. A formatting error gives an empty string.
std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printfText(const char* format, ...) {
    char small[32];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // Large doubles print far more than 29 characters with "%f"; keep them whole.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up args, so the list is started again before the second pass.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

}  // namespace

// Converts text to a number or a boolean, with NULL read as "". A boolean is true only for the
// four exact spellings listed, so anything else, "True" included, is false. Integers are parsed in
// base 10 with strtoll and then narrowed by a cast with no range check: "300" as a byte becomes
// 44, "12abc" becomes 12, and text without leading digits becomes 0. Char, string and bytes
// targets return VEXA_CONVERSION_FAILED without recorded text.
vexa_status _vexa_ConvertString(const char* text, Want want, void* out) {
    if (text == nullptr) text = "";
    switch (want) {
        case Want::Boolean:
            *static_cast<vexa_bool*>(out) =
                (std::strcmp(text, "TRUE") == 0 || std::strcmp(text, "true") == 0 ||
                 std::strcmp(text, "VEXA_TRUE") == 0 || std::strcmp(text, "vexa_true") == 0)
                    ? VEXA_TRUE
                    : VEXA_FALSE;
            return VEXA_OK;
        case Want::Byte:
            *static_cast<int8_t*>(out) = static_cast<int8_t>(std::strtoll(text, nullptr, 10));
            return VEXA_OK;
        case Want::Short:
            *static_cast<int16_t*>(out) = static_cast<int16_t>(std::strtoll(text, nullptr, 10));
            return VEXA_OK;
        case Want::Int:
            *static_cast<int32_t*>(out) = static_cast<int32_t>(std::strtoll(text, nullptr, 10));
            return VEXA_OK;
        case Want::Long:
            *static_cast<int64_t*>(out) = std::strtoll(text, nullptr, 10);
            return VEXA_OK;
        case Want::Float:
            *static_cast<float*>(out) = static_cast<float>(std::strtod(text, nullptr));
            return VEXA_OK;
        case Want::Double:
            *static_cast<double*>(out) = std::strtod(text, nullptr);
            return VEXA_OK;
        default:
            return VEXA_CONVERSION_FAILED;
    }
}

// Reads a field as the wanted type. Numbers convert only to the same type or a wider one: byte to
// short, int or long; short to int or long; int to long; float to double. Each scalar also
// converts to text. Strings parse into any number or boolean, but not into char or bytes. Null
// gives NULL for string and bytes. Anything else fails with a message naming the field and both
// types.
vexa_status _vexaMsg_convert(Field& f, Want want, void* out, uint32_t* length) {
    // The name is copied into a std::string so %s gets NUL-terminated text even when the name is a
    // view into the wire.
    auto fail = [&] {
        std::string name(f.name());
        return _vexaMsg_fail(VEXA_CONVERSION_FAILED, "Invalid conversion, Name='%s'. Can not convert %s to %s value",
                             name.c_str(), storedWord(f.type), wantWord(want));
    };
    switch (f.type) {
        case kFieldNull:
            if (want == Want::String) {
                *static_cast<const char**>(out) = nullptr;
                return VEXA_OK;
            }
            if (want == Want::Bytes) {
                *static_cast<const void**>(out) = nullptr;
                // length is optional for bytes, and NULL skips it.
                if (length) *length = 0;
                return VEXA_OK;
            }
            return fail();
        case kFieldBoolean:
            if (want == Want::Boolean) {
                *static_cast<vexa_bool*>(out) = f.num.b ? VEXA_TRUE : VEXA_FALSE;
                return VEXA_OK;
            }
            if (want == Want::String) {
                *static_cast<const char**>(out) = f.num.b ? "TRUE" : "FALSE";
                return VEXA_OK;
            }
            return fail();
        case kFieldByte:
            switch (want) {
                case Want::Byte: *static_cast<int8_t*>(out) = f.num.i8; return VEXA_OK;
                case Want::Short: *static_cast<int16_t*>(out) = f.num.i8; return VEXA_OK;
                case Want::Int: *static_cast<int32_t*>(out) = f.num.i8; return VEXA_OK;
                case Want::Long: *static_cast<int64_t*>(out) = f.num.i8; return VEXA_OK;
                case Want::String:
                    // The text form is kept in textForm so the returned pointer stays valid after
                    // the call; the next string conversion of the same field replaces it.
                    f.textForm = std::make_unique<std::string>(printfText("%d", f.num.i8));
                    *static_cast<const char**>(out) = f.textForm->c_str();
                    return VEXA_OK;
                default: return fail();
            }
        case kFieldChar:
            if (want == Want::Char) {
                *static_cast<uint16_t*>(out) = f.num.c;
                return VEXA_OK;
            }
            if (want == Want::String) {
                f.textForm = std::make_unique<std::string>(printfText("%c", static_cast<int>(f.num.c)));
                *static_cast<const char**>(out) = f.textForm->c_str();
                return VEXA_OK;
            }
            return fail();
        case kFieldShort:
            switch (want) {
                case Want::Short: *static_cast<int16_t*>(out) = f.num.s; return VEXA_OK;
                case Want::Int: *static_cast<int32_t*>(out) = f.num.s; return VEXA_OK;
                case Want::Long: *static_cast<int64_t*>(out) = f.num.s; return VEXA_OK;
                case Want::String:
                    f.textForm = std::make_unique<std::string>(printfText("%d", f.num.s));
                    *static_cast<const char**>(out) = f.textForm->c_str();
                    return VEXA_OK;
                default: return fail();
            }
        case kFieldInt:
            switch (want) {
                case Want::Int: *static_cast<int32_t*>(out) = f.num.i; return VEXA_OK;
                case Want::Long: *static_cast<int64_t*>(out) = f.num.i; return VEXA_OK;
                case Want::String:
                    f.textForm = std::make_unique<std::string>(printfText("%d", f.num.i));
                    *static_cast<const char**>(out) = f.textForm->c_str();
                    return VEXA_OK;
                default: return fail();
            }
        case kFieldLong:
            if (want == Want::Long) {
                *static_cast<int64_t*>(out) = f.num.l;
                return VEXA_OK;
            }
            if (want == Want::String) {
                f.textForm = std::make_unique<std::string>(printfText("%lld", static_cast<long long>(f.num.l)));
                *static_cast<const char**>(out) = f.textForm->c_str();
                return VEXA_OK;
            }
            return fail();
        case kFieldFloat:
            switch (want) {
                case Want::Float: *static_cast<float*>(out) = f.num.f; return VEXA_OK;
                case Want::Double: *static_cast<double*>(out) = f.num.f; return VEXA_OK;
                case Want::String:
                    // %f prints six decimals, so 1.5 becomes "1.500000".
                    f.textForm = std::make_unique<std::string>(printfText("%f", static_cast<double>(f.num.f)));
                    *static_cast<const char**>(out) = f.textForm->c_str();
                    return VEXA_OK;
                default: return fail();
            }
        case kFieldDouble:
            if (want == Want::Double) {
                *static_cast<double*>(out) = f.num.d;
                return VEXA_OK;
            }
            if (want == Want::String) {
                f.textForm = std::make_unique<std::string>(printfText("%f", f.num.d));
                *static_cast<const char**>(out) = f.textForm->c_str();
                return VEXA_OK;
            }
            return fail();
        case kFieldString:
            if (want == Want::String) {
                *static_cast<const char**>(out) = f.text();
                return VEXA_OK;
            }
            // Char and bytes targets are refused before parsing, and every other target goes
            // through _vexa_ConvertString.
            if (want == Want::Char || want == Want::Bytes) return fail();
            return _vexa_ConvertString(f.text(), want, out);
        case kFieldBytes:
            if (want == Want::Bytes) {
                *static_cast<const void**>(out) = f.data;
                if (length) *length = f.size;
                return VEXA_OK;
            }
            return fail();
        default:
            return fail();
    }
}

// Fills the public field descriptor from f. The struct is zeroed first, so members a type does not
// set stay 0, and count is 1 except for arrays. Sizes are byte widths. A string's size includes
// its NUL, or is 0 when the string is null. Nested messages are handed out as the stored handle.
vexa_status _vexaMsg_toField(const Field& f, vexaMsgField* out) {
    std::memset(out, 0, sizeof *out);
    out->count = 1;
    switch (f.type) {
        case kFieldNull: out->type = VEXA_FIELD_TYPE_NULL; break;
        case kFieldBoolean:
            out->type = VEXA_FIELD_TYPE_BOOL;
            out->size = 4;
            out->data.boolValue = f.num.b ? VEXA_TRUE : VEXA_FALSE;
            break;
        case kFieldByte: out->type = VEXA_FIELD_TYPE_BYTE; out->size = 1; out->data.byteValue = f.num.i8; break;
        case kFieldChar: out->type = VEXA_FIELD_TYPE_WCHAR; out->size = 2; out->data.wcharValue = f.num.c; break;
        case kFieldShort: out->type = VEXA_FIELD_TYPE_SHORT; out->size = 2; out->data.shortValue = f.num.s; break;
        case kFieldInt: out->type = VEXA_FIELD_TYPE_INT; out->size = 4; out->data.intValue = f.num.i; break;
        case kFieldLong: out->type = VEXA_FIELD_TYPE_LONG; out->size = 8; out->data.longValue = f.num.l; break;
        case kFieldFloat: out->type = VEXA_FIELD_TYPE_FLOAT; out->size = 4; out->data.floatValue = f.num.f; break;
        case kFieldDouble: out->type = VEXA_FIELD_TYPE_DOUBLE; out->size = 8; out->data.doubleValue = f.num.d; break;
        case kFieldString:
            out->type = VEXA_FIELD_TYPE_UTF8;
            out->size = f.data ? f.size : 0;
            out->data.utf8Value = f.text();
            break;
        case kFieldBytes:
            out->type = VEXA_FIELD_TYPE_BYTES;
            out->size = f.size;
            out->data.bytesValue = f.data;
            break;
        case kFieldMap: out->type = VEXA_FIELD_TYPE_MSG; out->data.msgValue = f.nested.msg; break;
        case kFieldStream: out->type = VEXA_FIELD_TYPE_STREAM_MSG; out->data.msgValue = f.nested.msg; break;
        case kFieldShortArray:
        case kFieldIntArray:
        case kFieldLongArray:
        case kFieldFloatArray:
        case kFieldDoubleArray:
            // Relies on the five array types being in the same order in both enums, so the offset
            // from the short array type carries across. For example, the third array type maps to
            // VEXA_FIELD_TYPE_SHORT_ARRAY + 2.
            out->type = static_cast<uint8_t>(VEXA_FIELD_TYPE_SHORT_ARRAY + (f.type - kFieldShortArray));
            out->size = static_cast<uint32_t>(_vexaStream_getArrayElementSize(f.type));
            out->count = f.size;
            out->data.bytesValue = f.data;
            break;
        default:
            return _vexaMsg_fail(VEXA_INVALID_FIELD, "Invalid field type %d", f.type);
    }
    return VEXA_OK;
}

// ---------------------------------------------------------------- wire

bool _vexaMsg_reaches(vexaMsg from, vexaMsg target, int depth) {
    if (from == target || depth > kMaxNesting) return true;
    auto walk = [&](const auto& fields) {
        for (const Field& f : fields)
            if (f.nested.msg && _vexaMsg_reaches(f.nested.msg, target, depth + 1)) return true;
        return false;
    };
    if (from->map && walk(from->map->fields())) return true;
    return from->items && walk(*from->items);
}

// Encoded size of a field, following the layout writeObject uses: a one-byte tag plus the value. A
// null string takes 2 bytes, and a null bytes value takes a tag plus the var-long of -1. A nested
// message takes 5 bytes, a tag and a 4-byte length, plus its entries. Arrays are a tag, a var-long
// byte count and the bytes, so three ints give 1 plus the var-long size of 12 plus 12.
size_t _vexaField_wireSize(const Field& f) {
    switch (f.type) {
        case kFieldNull: return 1;
        case kFieldBoolean:
        case kFieldByte: return 2;
        case kFieldChar:
        case kFieldShort: return 3;
        case kFieldInt:
        case kFieldFloat: return 5;
        case kFieldLong:
        case kFieldDouble: return 9;
        case kFieldString:
            return f.data ? 1 + _vexa_GetVarLongSize(f.size) + f.size : 2;
        case kFieldBytes:
            return f.data ? 1 + _vexa_GetVarLongSize(f.size) + f.size : 1 + _vexa_GetVarLongSize(-1);
        case kFieldMap:
            return 5 + (f.nested.msg && f.nested.msg->map ? _vexaMsg_mapEntriesSize(*f.nested.msg->map) : 0);
        case kFieldStream:
            return 5 + (f.nested.msg && f.nested.msg->items ? _vexaMsg_streamEntriesSize(*f.nested.msg->items) : 0);
        default: {
            size_t bytes = uint64_t{f.size} * _vexaStream_getArrayElementSize(f.type);
            return 1 + _vexa_GetVarLongSize(static_cast<int64_t>(bytes)) + bytes;
        }
    }
}

// Writes a field as a one-byte tag followed by its value. Scalar, string and bytes values use tags
// 0 to 10, while nested messages and arrays write their own type value as the tag.
vexa_status _vexaStream_writeObject(Stream& s, const Field& f) {
    switch (f.type) {
        case kFieldNull: s.writeByte(0); return VEXA_OK;
        case kFieldBoolean: s.writeByte(1); s.writeBoolean(f.num.b != 0); return VEXA_OK;
        case kFieldByte: s.writeByte(2); s.writeByte(f.num.i8); return VEXA_OK;
        case kFieldChar: s.writeByte(3); s.writeChar(f.num.c); return VEXA_OK;
        case kFieldShort: s.writeByte(4); s.writeShort(f.num.s); return VEXA_OK;
        case kFieldInt: s.writeByte(5); s.writeInt(f.num.i); return VEXA_OK;
        case kFieldLong: s.writeByte(6); s.writeLong(f.num.l); return VEXA_OK;
        case kFieldFloat: s.writeByte(7); s.writeFloat(f.num.f); return VEXA_OK;
        case kFieldDouble: s.writeByte(8); s.writeDouble(f.num.d); return VEXA_OK;
        case kFieldString:
            s.writeByte(9);
            // The stored size includes the NUL, which the view leaves out.
            if (f.data)
                s.writeString(std::string_view(f.text(), f.size - 1));
            else
                s.writeString(static_cast<const char*>(nullptr));
            return VEXA_OK;
        case kFieldBytes:
            s.writeByte(10);
            // A null value is the null block (length -1); an empty one has length 0.
            s.writeBytes(f.data, f.size);
            return VEXA_OK;
        case kFieldMap:
        case kFieldStream: {
            // Bounded like the reader, so a chain the peer would refuse is never sent.
            thread_local int depth = 0;
            // A per-thread counter bounds how deep nested messages are written, and Deeper
            // restores it on every return, error returns included.
            if (depth >= kMaxNesting) return VEXA_EXCEPTION;
            struct Deeper {
                Deeper() { ++depth; }
                ~Deeper() { --depth; }
            } deeper;
            s.writeByte(static_cast<int8_t>(f.type));
            // Four bytes are reserved for the nested length and filled in once the entries are
            // written. With the slot at 100 and the entries ending at 130, the length is 130 - 100
            // - 4 = 26.
            size_t slot = s.reserve(4);
            vexa_status st = VEXA_OK;
            vexaMsg n = f.nested.msg;
            // A nested field with no message, or with no entries, writes a length of 0.
            if (n) {
                if (f.type == kFieldMap && n->map) st = _vexaMsg_writeMapEntries(s, *n->map);
                if (f.type == kFieldStream && n->items) st = _vexaMsg_writeStreamEntries(s, *n->items);
            }
            if (st != VEXA_OK) return st;
            return s.writeIntAt(slot, static_cast<int32_t>(s.position() - slot - 4));
        }
        case kFieldShortArray:
        case kFieldIntArray:
        case kFieldLongArray:
        case kFieldFloatArray:
        case kFieldDoubleArray:
            s.writeByte(static_cast<int8_t>(f.type));
            // writeArray gets the element count together with the type, and the type decides the
            // byte count.
            return s.writeArray(f.type, f.data, f.size);
        default:
            return VEXA_EXCEPTION;
    }
}

// Each map entry is its name followed by its tagged value, in map order, and the first failing
// value stops the write.
vexa_status _vexaMsg_writeMapEntries(Stream& s, const FieldMap& map) {
    for (const Field& f : map.fields()) {
        s.writeString(f.name());
        vexa_status st = _vexaStream_writeObject(s, f);
        if (st != VEXA_OK) return st;
    }
    return VEXA_OK;
}

vexa_status _vexaMsg_writeStreamEntries(Stream& s, const std::vector<Field>& items) {
    for (const Field& f : items) {
        vexa_status st = _vexaStream_writeObject(s, f);
        if (st != VEXA_OK) return st;
    }
    return VEXA_OK;
}

// Mirrors writeMapEntries: each name is counted with one extra byte, as text bodies are, plus its
// var-long prefix, then the value's size is added.
size_t _vexaMsg_mapEntriesSize(const FieldMap& map) {
    size_t n = 0;
    for (const Field& f : map.fields())
        n += _vexa_GetVarLongSize(static_cast<int64_t>(f.name().size()) + 1) + f.name().size() + 1 + _vexaField_wireSize(f);
    return n;
}

size_t _vexaMsg_streamEntriesSize(const std::vector<Field>& items) {
    size_t n = 0;
    for (const Field& f : items) n += _vexaField_wireSize(f);
    return n;
}

// Reads one tagged value into f. The type is stored before its value is read, so a failed read
// still leaves the type set. When ctx.wire is set, strings, bytes and nested messages may point
// into the wire buffer instead of being copied, but arrays are always copied.
vexa_status _vexaStream_readObject(Stream& s, Field& f, const ReadContext& ctx) {
    uint8_t type;
    vexa_status st = s.readUnsignedByte(&type);
    if (st != VEXA_OK) return st;
    bool wireRef = ctx.wire != nullptr;
    f.type = type;
    switch (type) {
        case kFieldNull: return VEXA_OK;
        case kFieldBoolean: {
            bool b = false;
            st = s.readBoolean(&b);
            f.num.b = b ? 1 : 0;
            return st;
        }
        case kFieldByte: return s.readByte(&f.num.i8);
        case kFieldChar: return s.readChar(&f.num.c);
        case kFieldShort: return s.readShort(&f.num.s);
        case kFieldInt: return s.readInt(&f.num.i);
        case kFieldLong: return s.readLong(&f.num.l);
        case kFieldFloat: return s.readFloat(&f.num.f);
        case kFieldDouble: return s.readDouble(&f.num.d);
        case kFieldString: {
            std::string_view text;
            bool isNull;
            if ((st = s.readString(&text, &isNull)) != VEXA_OK) return st;
            // A null string keeps data NULL, which the wire size and writeObject treat as a null
            // string.
            if (isNull) return VEXA_OK;
            if (text.size() >= 0xFFFFFFFFu) return VEXA_CORRUPT_MSG;
            if (wireRef) {
                f.data = reinterpret_cast<const uint8_t*>(text.data());
                f.valueFromWire = true;
            } else {
                f.owned = std::make_unique_for_overwrite<uint8_t[]>(text.size() + 1);
                // text.size() + 1 bytes are copied, taking the byte after the view as the
                // terminator, and size counts that byte.
                std::memcpy(f.owned.get(), text.data(), text.size() + 1);
                f.data = f.owned.get();
            }
            f.size = static_cast<uint32_t>(text.size() + 1);
            return VEXA_OK;
        }
        case kFieldBytes: {
            const uint8_t* p;
            int64_t n;
            if ((st = s.readBytes(&p, &n)) != VEXA_OK) return st;
            // A negative length means a null value and 0 means an empty one, matching the two
            // cases that setBytes and setNullBytes keep apart.
            if (n < 0) {
                f.setNullBytes();
                return VEXA_OK;
            }
            if (n == 0) {
                f.setBytes(nullptr, 0, false);
                return VEXA_OK;
            }
            // The size field is 32 bits, so a longer value counts as corrupt.
            if (n > 0xFFFFFFFFLL) return VEXA_CORRUPT_MSG;
            f.setBytes(p, static_cast<size_t>(n), !wireRef);
            f.valueFromWire = wireRef;
            return VEXA_OK;
        }
        case kFieldMap:
        case kFieldStream: {
            // Nesting is bounded by ctx.depth, so deeply nested input stops with VEXA_EXCEPTION
            // instead of recursing further.
            if (ctx.depth >= kMaxNesting) return VEXA_EXCEPTION;
            int32_t len;
            if ((st = s.readInt(&len)) != VEXA_OK) return VEXA_EOF;
            // The nested length must fit in what remains; a negative or overlong one is reported
            // as end of input.
            if (len < 0 || static_cast<size_t>(len) > s.remaining()) return VEXA_EOF;
            vexaMsg nested = nullptr;
            if ((st = _vexaMsg_createWithType(&nested, type == kFieldMap ? kBodyMap : kBodyStream, true)) != VEXA_OK)
                return st;
            // The field owns the nested message before its entries are read, so after a failed
            // read it is still held by f.
            f.nested = MsgRef(nested);
            ReadContext inner = ctx;
            inner.depth = ctx.depth + 1;
            st = _vexaMsg_readEntries(nested, s, s.position() + static_cast<size_t>(len), inner);
            if (st != VEXA_OK) return st;
            // A nested message whose values point into the wire keeps its own copy of the wire
            // pointer, which keeps the buffer alive for as long as the message lives.
            if (nested->bodyWireRefs > 0 && ctx.wire) {
                nested->wireKeepAlive = *ctx.wire;
                f.valueFromWire = true;
            }
            return VEXA_OK;
        }
        case kFieldShortArray:
        case kFieldIntArray:
        case kFieldLongArray:
        case kFieldFloatArray:
        case kFieldDoubleArray: {
            std::unique_ptr<uint8_t[]> block;
            uint32_t count;
            if ((st = s.readArray(type, &block, &count)) != VEXA_OK) return st;
            f.owned = std::move(block);
            f.data = f.owned.get();
            f.size = count;
            return VEXA_OK;
        }
        // A var-long value is read into the long slot, and the field keeps the var-long type.
        case kFieldVarLong:
            return s.readVarLong(&f.num.l);
        default:
            return VEXA_EXCEPTION;
    }
}

// Moves past one tagged value without storing it, following the same layouts and depth limit as
// readObject. Fixed-size values are checked against what remains before they are skipped.
vexa_status _vexaStream_skipObject(Stream& s, int depth) {
    uint8_t type;
    vexa_status st = s.readUnsignedByte(&type);
    if (st != VEXA_OK) return st;
    auto need = [&](size_t n) {
        if (s.remaining() < n) return VEXA_MSG_EOF;
        s.skip(n);
        return VEXA_OK;
    };
    switch (type) {
        case kFieldNull: return VEXA_OK;
        case kFieldBoolean:
        case kFieldByte: return need(1);
        case kFieldChar:
        case kFieldShort: return need(2);
        case kFieldInt:
        case kFieldFloat: return need(4);
        case kFieldLong:
        case kFieldDouble: return need(8);
        case kFieldString: {
            std::string_view text;
            bool isNull;
            return s.readString(&text, &isNull);
        }
        case kFieldBytes: {
            const uint8_t* p;
            int64_t n;
            return s.readBytes(&p, &n);
        }
        case kFieldMap:
        case kFieldStream: {
            if (depth >= kMaxNesting) return VEXA_EXCEPTION;
            int32_t len;
            if ((st = s.readInt(&len)) != VEXA_OK) return VEXA_EOF;
            if (len < 0 || static_cast<size_t>(len) > s.remaining()) return VEXA_EOF;
            size_t end = s.position() + static_cast<size_t>(len);
            // A nested body is skipped entry by entry, map names included, and must end exactly at
            // its declared length.
            while (s.position() < end) {
                if (type == kFieldMap) {
                    std::string_view name;
                    bool isNull;
                    if ((st = s.readString(&name, &isNull)) != VEXA_OK) return st;
                }
                if ((st = _vexaStream_skipObject(s, depth + 1)) != VEXA_OK) return st;
            }
            return s.position() == end ? VEXA_OK : VEXA_EXCEPTION;
        }
        case kFieldShortArray:
        case kFieldIntArray:
        case kFieldLongArray:
        case kFieldFloatArray:
        case kFieldDoubleArray: {
            int64_t n;
            if ((st = s.readVarLong(&n)) != VEXA_OK) return st;
            size_t elem = _vexaStream_getArrayElementSize(type);
            // Here the var-long is a byte count and must be a whole number of elements: 12 passes
            // for ints, while 10 does not.
            if (n < 0 || static_cast<uint64_t>(n) % elem != 0) return VEXA_CORRUPT_MSG;
            if (static_cast<uint64_t>(n) > s.remaining()) return VEXA_EOF;
            s.skip(static_cast<size_t>(n));
            return VEXA_OK;
        }
        case kFieldVarLong: {
            int64_t v;
            return s.readVarLong(&v);
        }
        default:
            return VEXA_EXCEPTION;
    }
}

// Parses map or stream entries from s up to end into m. A map entry is a name followed by a tagged
// value, and a stream entry is a tagged value alone. No value may run past end, and the last one
// must end on it exactly. A repeated map name replaces the earlier field. bodyWireRefs adds each
// field's wire references and subtracts those of any field that put replaces.
vexa_status _vexaMsg_readEntries(vexaMsg m, Stream& s, size_t end, const ReadContext& ctx) {
    bool isMap = m->bodyType == kBodyMap;
    const char* corrupt = isMap ? "Corrupted vexaMapMsg body" : "Corrupted vexaStreamMsg body";
    if (end > s.size()) return _vexaMsg_fail(VEXA_EXCEPTION, "%s", corrupt);
    if (isMap) {
        if (!m->map) m->map = std::make_unique<FieldMap>();
        // An empty map reserves room from a guess based on the bytes left to read.
        if (m->map->empty()) m->map->reserve(_vexaField_countGuess(end - s.position()));
    } else if (!m->items) {
        m->items = std::make_unique<std::vector<Field>>();
        m->items->reserve(10);
    }
    while (s.position() < end) {
        Field f;
        if (isMap) {
            std::string_view name;
            bool isNull;
            vexa_status st = s.readString(&name, &isNull);
            if (st != VEXA_OK) return _vexaMsg_fail(st, "%s", corrupt);
            // A null name is copied, and only a present name may point into the wire.
            f.setName(name, ctx.wire != nullptr && !isNull);
        }
        vexa_status st = _vexaStream_readObject(s, f, ctx);
        if (st != VEXA_OK || s.position() > end) {
            // A value that read without error but ran past end still counts as corruption.
            if (st == VEXA_OK) st = VEXA_EXCEPTION;
            return _vexaMsg_fail(st, "%s", corrupt);
        }
        m->bodyWireRefs += f.wireRefs();
        if (isMap)
            m->bodyWireRefs -= m->map->put(std::move(f));
        else
            m->items->push_back(std::move(f));
    }
    if (s.position() != end) return _vexaMsg_fail(VEXA_EXCEPTION, "%s", corrupt);
    return VEXA_OK;
}

}  // namespace vex
