// Frame decoder under arbitrary input: building a message from the bytes and
// touching every lazily decoded part must give a status, never a crash.
#include "vexa/internal/print.h"
#include "vexa/msg.h"

#include <cstddef>
#include <cstdint>

// Only input the decoder accepts goes on to the accessors; a rejected frame returns at once with
// no message to destroy.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexaMsg m = nullptr;
    if (vex::_vexaMsg_CreateFromBytesEx(&m, data, size) != VEXA_OK) return 0;

    vexaMsgEnum names;
    // Each property is read both as a string and as a field, so both conversion paths run on the
    // same bytes; their statuses are ignored.
    if (vexaMsg_GetPropertyNames(m, &names) == VEXA_OK) {
        const char* name;
        while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK) {
            const char* text;
            vexaMsgField field;
            (void)vexaMsg_GetStringProperty(m, name, &text);
            (void)vexaMsg_GetProperty(m, name, &field);
        }
        vexaMsgEnum_Destroy(names);
    }

    vexaMsgType type;
    if (vexaMsg_GetBodyType(m, &type) == VEXA_OK) {
        switch (type) {
            case VEXA_MESSAGE_TYPE_STREAM: {
                vexaMsgField field;
                // Reading until a non-OK status walks every stream field once.
                while (vexaStreamMsg_ReadField(m, &field) == VEXA_OK) {
                }
                break;
            }
            case VEXA_MESSAGE_TYPE_BYTES: {
                const void* bytes;
                int32_t length;
                // Reads in 7-byte chunks and stops on a non-OK status or a zero length, so a
                // 15-byte body takes chunks of 7, 7 and 1.
                while (vexaBytesMsg_ReadBytes(m, &bytes, 7, &length) == VEXA_OK && length > 0) {
                }
                break;
            }
            case VEXA_MESSAGE_TYPE_MAP: {
                vexaMsgEnum e;
                if (vexaMapMsg_GetMapNames(m, &e) == VEXA_OK) {
                    const char* name;
                    while (vexaMsgEnum_GetNextName(e, &name) == VEXA_OK) {
                        const char* text;
                        (void)vexaMapMsg_GetString(m, name, &text);
                    }
                    vexaMsgEnum_Destroy(e);
                }
                break;
            }
            default:
                break;
        }
    }

    // Static, so the 64 KiB buffer is not set up again for each input; the printer gets its size
    // as the limit.
    static char text[1 << 16];
    (void)vexaMsg_PrintToBuffer(m, text, sizeof text);
    const void* image;
    uint32_t imageSize;
    // Re-encoding to bytes runs only when the message could be made writeable.
    if (vexaMsg_MakeWriteable(m) == VEXA_OK) (void)vexaMsg_GetAsBytes(m, &image, &imageSize);
    vexaMsg_Destroy(m);
    return 0;
}
