// One-line text form of a message or a field, to a stream or into a buffer.
#include "vexa/internal/print.h"

#include "message/message.h"

#include <cstdarg>
#include <cstring>

namespace vex {

namespace {

// Estimates handed to Printer::put as the most characters each kind of output may add; in buffer
// mode put refuses any piece whose estimate does not fit, before formatting anything.
constexpr size_t kFixed = 64;
constexpr size_t kBrace = 4;
constexpr size_t kDestination = 319;
constexpr size_t kPropertyError = 512;
constexpr size_t kBodyError = 300;

// Formats text either to a FILE or into a caller's buffer; in buffer mode it advances the caller's
// buffer pointer and shrinks the caller's remaining size through the stored pointers, so
// successive puts append and the caller can see where the output ended.
class Printer {
public:
    Printer(FILE* file, char** buffer, size_t* size) : file_(file), buffer_(buffer), size_(size) {}

    // printMessage uses this to add a trailing newline only when writing to a file.
    bool toFile() const { return file_ != nullptr; }

    // The format attribute lets the compiler check the arguments against the format string; the
    // estimate matters only in buffer mode.
    vexa_status put(size_t estimate, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, format);
        vexa_status st = vput(estimate, format, args);
        va_end(args);
        return st;
    }

    // Prints one string argument and substitutes "(null)" for a null value; the estimate is the
    // value's length (6, the length of "(null)", when null) plus extra for the rest of the format,
    // so "abc" with extra 64 gives 67.
    vexa_status text(size_t extra, const char* format, const char* value) {
        return put((value ? std::strlen(value) : 6) + extra, format, value ? value : "(null)");
    }

private:
    // File mode ignores both the estimate and the vfprintf result and reports VEXA_OK.
    vexa_status vput(size_t estimate, const char* format, va_list args) {
        if (file_) {
            std::vfprintf(file_, format, args);
            return VEXA_OK;
        }
        size_t left = *size_;
        // Eight bytes of slack are kept back: with 100 bytes left, an estimate up to 91 proceeds,
        // while 92 or more returns VEXA_INSUFFICIENT_BUFFER with nothing written; 8 or fewer bytes
        // left refuses every piece.
        if (left <= 8 || estimate >= left - 8) return VEXA_INSUFFICIENT_BUFFER;
        int n = std::vsnprintf(*buffer_, left, format, args);
        if (n < 0) return VEXA_EXCEPTION;
        // vsnprintf reports the untruncated length; clamping to left - 1 leaves the pointer on the
        // terminating nul when output was cut, so size drops to 1 and later puts are refused.
        size_t used = std::min(static_cast<size_t>(n), left - 1);
        *buffer_ += used;
        *size_ -= used;
        return VEXA_OK;
    }

    FILE* file_;
    char** buffer_;
    size_t* size_;
};

// Returns the first non-OK status, so printing stops at the first refused piece and the buffer
// keeps only what was written before it.
#define VEXA_TRY(expr)                   \
    do {                                 \
        vexa_status st_ = (expr);        \
        if (st_ != VEXA_OK) return st_;  \
    } while (0)

// Declared ahead because nested message values make printMsgValue and these two call each other.
vexa_status printFields(Printer& p, const FieldMap* map);
vexa_status printItems(Printer& p, const std::vector<Field>* items);

// The prefix names the map or stream form; contents appear only for a valid nested handle and only
// after _vexaMsg_liftBody succeeds, so an invalid handle gives just "MAP-Message:{}" or
// "Stream-Message:{}".
vexa_status printMsgValue(Printer& p, vexaMsg nested, bool isMap) {
    VEXA_TRY(p.put(kFixed, "%s", isMap ? "MAP-Message:{" : "Stream-Message:{"));
    if (_vexaMsg_isValid(nested)) {
        VEXA_TRY(_vexaMsg_liftBody(nested));
        VEXA_TRY(isMap ? printFields(p, nested->map.get()) : printItems(p, nested->items.get()));
    }
    return p.put(kBrace, "}");
}

// Field text by public type code.
vexa_status printPublic(Printer& p, const vexaMsgField& f) {
    switch (f.type) {
        case VEXA_FIELD_TYPE_NULL: return p.put(kFixed, "null");
        case VEXA_FIELD_TYPE_BOOL: return p.put(kFixed, "boolean:%s", f.data.boolValue ? "true" : "false");
        case VEXA_FIELD_TYPE_BYTE: return p.put(kFixed, "byte:%d", f.data.byteValue);
        case VEXA_FIELD_TYPE_WCHAR: return p.put(kFixed, "wide_char:0x%2x", f.data.wcharValue);
        case VEXA_FIELD_TYPE_SHORT: return p.put(kFixed, "short:%d", f.data.shortValue);
        case VEXA_FIELD_TYPE_INT: return p.put(kFixed, "int:%d", f.data.intValue);
        case VEXA_FIELD_TYPE_LONG: return p.put(kFixed, "long:%lld", static_cast<long long>(f.data.longValue));
        // The float is passed to %f as a double explicitly, matching what the variable-argument
        // read expects.
        case VEXA_FIELD_TYPE_FLOAT: return p.put(kFixed, "float:%f", static_cast<double>(f.data.floatValue));
        case VEXA_FIELD_TYPE_DOUBLE: return p.put(kFixed, "double:%f", f.data.doubleValue);
        case VEXA_FIELD_TYPE_UTF8: {
            // A null string prints as 'NULL' inside the quotes; the estimate is its length plus 16
            // for the prefix and quotes.
            const char* s = f.data.utf8Value ? f.data.utf8Value : "NULL";
            return p.put(std::strlen(s) + 16, "string:'%s'", s);
        }
        // Byte blocks and arrays print only their size or element count, never their contents.
        case VEXA_FIELD_TYPE_BYTES: return p.put(kFixed, "bytes:[%d bytes]", static_cast<int>(f.size));
        case VEXA_FIELD_TYPE_MSG: return printMsgValue(p, f.data.msgValue, true);
        case VEXA_FIELD_TYPE_STREAM_MSG: return printMsgValue(p, f.data.msgValue, false);
        case VEXA_FIELD_TYPE_SHORT_ARRAY: return p.put(kFixed, "short-array:[%d elements]", static_cast<int>(f.count));
        case VEXA_FIELD_TYPE_INT_ARRAY: return p.put(kFixed, "int-array:[%d elements]", static_cast<int>(f.count));
        case VEXA_FIELD_TYPE_LONG_ARRAY: return p.put(kFixed, "long-array:[%d elements]", static_cast<int>(f.count));
        case VEXA_FIELD_TYPE_FLOAT_ARRAY: return p.put(kFixed, "float-array:[%d elements]", static_cast<int>(f.count));
        case VEXA_FIELD_TYPE_DOUBLE_ARRAY:
            return p.put(kFixed, "double-array:[%d elements]", static_cast<int>(f.count));
        default: return p.put(kFixed, "unknown:<null>");
    }
}

// Converts the internal Field to its public form and prints that; a conversion failure prints
// "unknown:<null>" and is not passed on as an error.
vexa_status printField(Printer& p, const Field& f) {
    vexaMsgField pub;
    ApiState saved = _vexaMsg_apiState();
    // A field without a public form prints as unknown, without recording an error.
    _vexaMsg_apiState().recorded = true;
    vexa_status st = _vexaMsg_toField(f, &pub);
    // The saved state is put back right after the conversion, whatever it returned, so printing a
    // field leaves the API state as it found it.
    _vexaMsg_apiState() = saved;
    if (st != VEXA_OK) return p.put(kFixed, "unknown:<null>");
    return printPublic(p, pub);
}

// Prints each entry as "name"={value}, separated by single spaces, e.g. "a"={int:1} "b"={int:2}; a
// null map prints nothing.
vexa_status printFields(Printer& p, const FieldMap* map) {
    if (!map) return VEXA_OK;
    bool first = true;
    for (const Field& f : map->fields()) {
        // The copy gives a nul-terminated name for %s, and its size feeds the estimate.
        std::string name(f.name());
        if (!first) VEXA_TRY(p.put(kBrace, " "));
        first = false;
        VEXA_TRY(p.put(name.size() + 16, "\"%s\"={", name.c_str()));
        VEXA_TRY(printField(p, f));
        VEXA_TRY(p.put(kBrace, "}"));
    }
    return VEXA_OK;
}

// Same layout as printFields without names, e.g. {int:1} {string:'x'}; a null list prints nothing.
vexa_status printItems(Printer& p, const std::vector<Field>* items) {
    if (!items) return VEXA_OK;
    bool first = true;
    for (const Field& f : *items) {
        if (!first) VEXA_TRY(p.put(kBrace, " "));
        first = false;
        VEXA_TRY(p.put(kBrace, "{"));
        VEXA_TRY(printField(p, f));
        VEXA_TRY(p.put(kBrace, "}"));
    }
    return VEXA_OK;
}

// A null reference prints nothing; a queue prints QUEUE and a topic TOPIC, and any other type
// prints TOPIC when topicOtherwise is set (as for JMSReplyTo) and "(null)" otherwise.
vexa_status printDestination(Printer& p, const char* label, const DestinationRef& d, bool topicOtherwise) {
    if (!d) return VEXA_OK;
    if (d->type == kDestQueue) return p.put(kDestination, " %s={QUEUE:'%s'}", label, d->name.c_str());
    if (d->type == kDestTopic || topicOtherwise) return p.put(kDestination, " %s={TOPIC:'%s'}", label, d->name.c_str());
    return p.put(kDestination, " %s={(null)}", label);
}

// Optional entries appear only when set: strings when their pointer is non-null, timestamp and
// expiration when non-zero, redelivered when true; priority is always printed and unlisted
// delivery modes print nothing. The trailing "} " leaves a space before Properties.
vexa_status printHeader(Printer& p, vexaMsg m) {
    VEXA_TRY(p.put(kFixed, "Header={"));
    if (m->encoding.ptr) VEXA_TRY(p.text(64, " encoding={%s}", m->encoding.ptr));
    VEXA_TRY(printDestination(p, "JMSDestination", m->destination, false));
    VEXA_TRY(printDestination(p, "JMSReplyTo", m->replyTo, true));
    switch (m->deliveryMode) {
        case VEXA_NON_PERSISTENT: VEXA_TRY(p.put(kFixed, " JMSDeliveryMode={NON_PERSISTENT}")); break;
        case VEXA_PERSISTENT: VEXA_TRY(p.put(kFixed, " JMSDeliveryMode={PERSISTENT}")); break;
        case VEXA_RELIABLE: VEXA_TRY(p.put(kFixed, " JMSDeliveryMode={RELIABLE}")); break;
        default: break;
    }
    VEXA_TRY(p.put(kFixed, " JMSPriority={%d}", m->priority));
    if (m->messageId.ptr) VEXA_TRY(p.text(64, " JMSMessageID={%s}", m->messageId.ptr));
    if (m->correlationId.ptr) VEXA_TRY(p.text(64, " JMSCorrelationID={%s}", m->correlationId.ptr));
    if (m->type.ptr) VEXA_TRY(p.text(64, " JMSType={%s}", m->type.ptr));
    if (m->timestamp) VEXA_TRY(p.put(kFixed, " JMSTimestamp={%lld}", static_cast<long long>(m->timestamp)));
    if (m->expiration) VEXA_TRY(p.put(kFixed, " JMSExpiration={%lld}", static_cast<long long>(m->expiration)));
    if (m->redelivered) VEXA_TRY(p.put(kFixed, " JMSRedelivered={true}"));
    return p.put(kBrace, "} ");
}

// Leaves the Body brace open so printMessage can add the final "}"; an unlisted body type prints
// nothing, and a bytes body with no vector reports 0 bytes.
vexa_status printBody(Printer& p, vexaMsg m) {
    switch (m->bodyType) {
        case kBodyBytes:
            return p.put(kFixed, "Body={byte[]:%d bytes", static_cast<int>(m->bytes ? m->bytes->size() : 0));
        case kBodyStream:
            VEXA_TRY(p.put(kFixed, "Body={"));
            return printItems(p, m->items.get());
        case kBodyText: return p.text(16, "Body={string:'%s'", m->text.ptr);
        case kBodyObject: return p.put(kFixed, "Body={object:[%d bytes]", static_cast<int>(m->objectLen));
        case kBodyMap:
            VEXA_TRY(p.put(kFixed, "Body={"));
            return printFields(p, m->map.get());
        default: return VEXA_OK;
    }
}

// A null result makes printMessage print "_UNKNOWN_[n]={" with the numeric body type instead.
const char* opener(uint32_t bodyType) {
    switch (bodyType) {
        case kBodyBytes: return "BytesMessage={";
        case kBodyStream: return "StreamMessage={";
        case kBodyText: return "TextMessage={";
        case kBodyObject: return "ObjectMessage={";
        case kBodyMap: return "MapMessage={";
        case kBodyNone: return "Message={";
        default: return nullptr;
    }
}

// Prints opener, header, properties and body in that order; an invalid handle writes "{NULL}\n"
// whether or not it fits and returns VEXA_INVALID_MSG.
vexa_status printMessage(Printer& p, vexaMsg m) {
    if (!_vexaMsg_isValid(m)) {
        (void)p.put(kBrace, "{NULL}\n");
        return VEXA_INVALID_MSG;
    }
    if (const char* o = opener(m->bodyType))
        VEXA_TRY(p.put(kFixed, "%s", o));
    else
        VEXA_TRY(p.put(kFixed, "_UNKNOWN_[%d]={", static_cast<int>(m->bodyType)));
    // The header is printed only when bodyType lies in the range kBodyBytes..kBodyNone.
    if (m->bodyType >= kBodyBytes && m->bodyType <= kBodyNone) VEXA_TRY(printHeader(p, m));
    // The state is saved before lifting properties and body and put back after the body lift.
    ApiState saved = _vexaMsg_apiState();
    vexa_status lifted = _liftProperties(m);
    // A property lift failure is shown as ERROR with the status text, and printing goes on to the
    // body.
    if (lifted != VEXA_OK) {
        VEXA_TRY(p.put(kPropertyError, "Properties={ERROR:%s} ", vexaStatus_GetText(lifted)));
    } else {
        VEXA_TRY(p.put(kFixed, "Properties={"));
        VEXA_TRY(printFields(p, m->props.get()));
        VEXA_TRY(p.put(kBrace, "} "));
    }
    lifted = _vexaMsg_liftBody(m);
    _vexaMsg_apiState() = saved;
    // The error text closes both braces itself, and the lift status is returned even though text
    // was produced.
    if (lifted != VEXA_OK) {
        VEXA_TRY(p.put(kBodyError, "Body={ERROR:%s}}\n", vexaStatus_GetText(lifted)));
        return lifted;
    }
    VEXA_TRY(printBody(p, m));
    return p.put(kBrace, "%s", p.toFile() ? "}\n" : "}");
}

#undef VEXA_TRY

}  // namespace

// A file takes priority; without one, buffer, *buffer and size must all be non-null or
// VEXA_INVALID_ARG is returned. The file is flushed whatever the status.
vexa_status _vexaMsg_PrintEx(FILE* file, char** buffer, size_t* size, vexaMsg message) {
    if (!file && (!buffer || !*buffer || !size)) return VEXA_INVALID_ARG;
    Printer p(file, buffer, size);
    vexa_status st = printMessage(p, message);
    if (file) std::fflush(file);
    return st;
}

// Same destination rules as _vexaMsg_PrintEx; a null field prints "(null)".
vexa_status _vexaMsgField_PrintEx(FILE* file, char** buffer, size_t* size, const vexaMsgField* field) {
    if (!file && (!buffer || !*buffer || !size)) return VEXA_INVALID_ARG;
    Printer p(file, buffer, size);
    vexa_status st = field ? printPublic(p, *field) : p.put(kFixed, "(null)");
    if (file) std::fflush(file);
    return st;
}

// Passes the addresses of its own parameters, so the caller's pointer and size are not moved.
vexa_status _vexaMsg_ConvertToString(vexaMsg message, char* buffer, size_t size) {
    return _vexaMsg_PrintEx(nullptr, &buffer, &size, message);
}

// Lengths that do not fit 32 bits are clamped to 0xFFFFFFFF for the 32-bit length parameter.
vexa_status _vexaMsg_CreateFromBytesEx(vexaMsg* message, const void* bytes, size_t length) {
    return vexaMsg_CreateFromBytesEx(message, static_cast<const char*>(bytes),
                                     length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length));
}

}  // namespace vex

using namespace vex;

extern "C" {

// Runs the print to stdout under _vexaMsg_api, labelled with the public function name.
vexa_status vexaMsg_Print(vexaMsg message) {
    return _vexaMsg_api("vexaMsg_Print", [&] { return _vexaMsg_PrintEx(stdout, nullptr, nullptr, message); });
}

vexa_status vexaMsg_PrintFile(vexaMsg message, FILE* file) {
    return _vexaMsg_api("vexaMsg_PrintFile", [&]() -> vexa_status {
        if (file == nullptr) return VEXA_INVALID_ARG;
        return _vexaMsg_PrintEx(file, nullptr, nullptr, message);
    });
}

// The buffer parameter is advanced inside the lambda and the size is widened into a local size_t,
// so the caller's own pointer is not moved; a null buffer or zero size gives VEXA_INVALID_ARG.
vexa_status vexaMsg_PrintToBuffer(vexaMsg message, char* buffer, uint32_t size) {
    return _vexaMsg_api("vexaMsg_PrintToBuffer", [&]() -> vexa_status {
        if (buffer == nullptr || size == 0) return VEXA_INVALID_ARG;
        size_t left = size;
        return _vexaMsg_PrintEx(nullptr, &buffer, &left, message);
    });
}

vexa_status vexaMsgField_Print(const vexaMsgField* field) {
    return _vexaMsg_api("vexaMsgField_Print", [&] { return _vexaMsgField_PrintEx(stdout, nullptr, nullptr, field); });
}

vexa_status vexaMsgField_PrintFile(const vexaMsgField* field, FILE* file) {
    return _vexaMsg_api("vexaMsgField_PrintFile", [&]() -> vexa_status {
        if (file == nullptr) return VEXA_INVALID_ARG;
        return _vexaMsgField_PrintEx(file, nullptr, nullptr, field);
    });
}

// Same checks and local copies as vexaMsg_PrintToBuffer, applied to a single field.
vexa_status vexaMsgField_PrintToBuffer(const vexaMsgField* field, char* buffer, uint32_t size) {
    return _vexaMsg_api("vexaMsgField_PrintToBuffer", [&]() -> vexa_status {
        if (buffer == nullptr || size == 0) return VEXA_INVALID_ARG;
        size_t left = size;
        return _vexaMsgField_PrintEx(nullptr, &buffer, &left, field);
    });
}

}  // extern "C"
