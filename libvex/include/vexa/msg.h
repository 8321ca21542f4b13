/* Messages: header fields, properties, the five body types and printing. */
#ifndef VEXA_MSG_H
#define VEXA_MSG_H

#include <stdint.h>
#include <stdio.h>

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One message record; every body type shares it. */
typedef struct __vexaMsg* vexaMsg;
typedef vexaMsg vexaTextMsg;
typedef vexaMsg vexaBytesMsg;
typedef vexaMsg vexaMapMsg;
typedef vexaMsg vexaStreamMsg;
typedef vexaMsg vexaObjectMsg;

/* Enumeration of property or map field names. */
typedef struct __vexaMsgEnum* vexaMsgEnum;

/* Public body types (vexaMsg_GetBodyType). */
typedef enum vexaMsgType {
  VEXA_MESSAGE_TYPE_MESSAGE = 1,
  VEXA_MESSAGE_TYPE_BYTES = 2,
  VEXA_MESSAGE_TYPE_MAP = 3,
  VEXA_MESSAGE_TYPE_OBJECT = 4,
  VEXA_MESSAGE_TYPE_STREAM = 5,
  VEXA_MESSAGE_TYPE_TEXT = 6
} vexaMsgType;

/* Delivery modes. */
#define VEXA_NON_PERSISTENT 1
#define VEXA_PERSISTENT 2
#define VEXA_RELIABLE 22

/* Public field type codes reported in vexaMsgField.type. */
#define VEXA_FIELD_TYPE_NULL 0
#define VEXA_FIELD_TYPE_BOOL 1
#define VEXA_FIELD_TYPE_BYTE 2
#define VEXA_FIELD_TYPE_WCHAR 3
#define VEXA_FIELD_TYPE_SHORT 4
#define VEXA_FIELD_TYPE_INT 5
#define VEXA_FIELD_TYPE_LONG 6
#define VEXA_FIELD_TYPE_FLOAT 7
#define VEXA_FIELD_TYPE_DOUBLE 8
#define VEXA_FIELD_TYPE_UTF8 9
#define VEXA_FIELD_TYPE_BYTES 10
#define VEXA_FIELD_TYPE_MSG 11
#define VEXA_FIELD_TYPE_STREAM_MSG 12
#define VEXA_FIELD_TYPE_SHORT_ARRAY 20
#define VEXA_FIELD_TYPE_INT_ARRAY 21
#define VEXA_FIELD_TYPE_LONG_ARRAY 22
#define VEXA_FIELD_TYPE_FLOAT_ARRAY 23
#define VEXA_FIELD_TYPE_DOUBLE_ARRAY 24

/* A typed value handed out by the property, map and stream readers. Pointers
 * in the value still belong to the message. */
typedef struct vexaMsgField {
  uint8_t type;   /* public field type code */
  uint32_t size;  /* value size; element size for arrays */
  uint32_t count; /* 1, or the element count of an array */
  union {
    vexa_bool boolValue;
    int8_t byteValue;
    uint16_t wcharValue;
    int16_t shortValue;
    int32_t intValue;
    int64_t longValue;
    float floatValue;
    double doubleValue;
    const char* utf8Value;
    const void* bytesValue;
    vexaMsg msgValue;
    const int16_t* shortArray;
    const int32_t* intArray;
    const int64_t* longArray;
    const float* floatArray;
    const double* doubleArray;
  } data;
} vexaMsgField;

/* ---- creation, destruction, byte images ---- */
VEXA_API vexa_status vexaMsg_Create(vexaMsg* message);
VEXA_API vexa_status vexaMsg_Destroy(vexaMsg message);
VEXA_API vexa_status vexaMsg_CreateCopy(vexaMsg message, vexaMsg* copy);
/* Builds a message from a frame; the frame's first word gives its length. */
VEXA_API vexa_status vexaMsg_CreateFromBytes(vexaMsg* message, const char* bytes);
/* The same with the number of bytes available; a frame longer than that is refused. */
VEXA_API vexa_status vexaMsg_CreateFromBytesEx(vexaMsg* message, const char* bytes, uint32_t length);
VEXA_API vexa_status vexaMsg_GetAsBytes(vexaMsg message, const void** bytes, uint32_t* size);
VEXA_API vexa_status vexaMsg_GetAsBytesCopy(vexaMsg message, void* buffer, uint32_t capacity, uint32_t* size);
VEXA_API vexa_status vexaMsg_GetByteSize(vexaMsg message, uint32_t* size);
VEXA_API uint32_t vexaMsg_ByteSize(vexaMsg message);
VEXA_API vexa_status vexaMsg_GetBodyType(vexaMsg message, vexaMsgType* type);

/* ---- header fields ---- */
VEXA_API vexa_status vexaMsg_GetMessageID(vexaMsg message, const char** value);
VEXA_API vexa_status vexaMsg_SetMessageID(vexaMsg message, const char* value);
VEXA_API vexa_status vexaMsg_GetTimestamp(vexaMsg message, int64_t* value);
VEXA_API vexa_status vexaMsg_SetTimestamp(vexaMsg message, int64_t value);
VEXA_API vexa_status vexaMsg_GetCorrelationID(vexaMsg message, const char** value);
VEXA_API vexa_status vexaMsg_SetCorrelationID(vexaMsg message, const char* value);
VEXA_API vexa_status vexaMsg_GetReplyTo(vexaMsg message, vexaDestination* value);
VEXA_API vexa_status vexaMsg_SetReplyTo(vexaMsg message, vexaDestination value);
VEXA_API vexa_status vexaMsg_GetDestination(vexaMsg message, vexaDestination* value);
VEXA_API vexa_status vexaMsg_SetDestination(vexaMsg message, vexaDestination value);
VEXA_API vexa_status vexaMsg_GetDeliveryMode(vexaMsg message, int32_t* value);
VEXA_API vexa_status vexaMsg_SetDeliveryMode(vexaMsg message, int32_t value);
VEXA_API vexa_status vexaMsg_GetRedelivered(vexaMsg message, vexa_bool* value);
VEXA_API vexa_status vexaMsg_SetRedelivered(vexaMsg message, vexa_bool value);
VEXA_API vexa_status vexaMsg_GetType(vexaMsg message, const char** value);
VEXA_API vexa_status vexaMsg_SetType(vexaMsg message, const char* value);
VEXA_API vexa_status vexaMsg_GetExpiration(vexaMsg message, int64_t* value);
VEXA_API vexa_status vexaMsg_SetExpiration(vexaMsg message, int64_t value);
VEXA_API vexa_status vexaMsg_GetPriority(vexaMsg message, int32_t* value);
VEXA_API vexa_status vexaMsg_SetPriority(vexaMsg message, int32_t value);
VEXA_API vexa_status vexaMsg_GetEncoding(vexaMsg message, const char** value);
VEXA_API vexa_status vexaMsg_SetEncoding(vexaMsg message, const char* value);

/* ---- properties ---- */
VEXA_API vexa_status vexaMsg_SetBooleanProperty(vexaMsg message, const char* name, vexa_bool value);
VEXA_API vexa_status vexaMsg_SetByteProperty(vexaMsg message, const char* name, int8_t value);
VEXA_API vexa_status vexaMsg_SetShortProperty(vexaMsg message, const char* name, int16_t value);
VEXA_API vexa_status vexaMsg_SetIntProperty(vexaMsg message, const char* name, int32_t value);
VEXA_API vexa_status vexaMsg_SetLongProperty(vexaMsg message, const char* name, int64_t value);
VEXA_API vexa_status vexaMsg_SetFloatProperty(vexaMsg message, const char* name, float value);
VEXA_API vexa_status vexaMsg_SetDoubleProperty(vexaMsg message, const char* name, double value);
VEXA_API vexa_status vexaMsg_SetStringProperty(vexaMsg message, const char* name, const char* value);
VEXA_API vexa_status vexaMsg_GetBooleanProperty(vexaMsg message, const char* name, vexa_bool* value);
VEXA_API vexa_status vexaMsg_GetByteProperty(vexaMsg message, const char* name, int8_t* value);
VEXA_API vexa_status vexaMsg_GetShortProperty(vexaMsg message, const char* name, int16_t* value);
VEXA_API vexa_status vexaMsg_GetIntProperty(vexaMsg message, const char* name, int32_t* value);
VEXA_API vexa_status vexaMsg_GetLongProperty(vexaMsg message, const char* name, int64_t* value);
VEXA_API vexa_status vexaMsg_GetFloatProperty(vexaMsg message, const char* name, float* value);
VEXA_API vexa_status vexaMsg_GetDoubleProperty(vexaMsg message, const char* name, double* value);
VEXA_API vexa_status vexaMsg_GetStringProperty(vexaMsg message, const char* name, const char** value);
VEXA_API vexa_status vexaMsg_GetProperty(vexaMsg message, const char* name, vexaMsgField* value);
VEXA_API vexa_status vexaMsg_PropertyExists(vexaMsg message, const char* name, vexa_bool* exists);
VEXA_API vexa_status vexaMsg_GetPropertyNames(vexaMsg message, vexaMsgEnum* enumeration);
VEXA_API vexa_status vexaMsgEnum_GetNextName(vexaMsgEnum enumeration, const char** name);
VEXA_API vexa_status vexaMsgEnum_Destroy(vexaMsgEnum enumeration);
VEXA_API vexa_status vexaMsg_ClearProperties(vexaMsg message);

VEXA_API vexa_status vexaMsg_ClearBody(vexaMsg message);
VEXA_API vexa_status vexaMsg_MakeWriteable(vexaMsg message);
VEXA_API vexa_status vexaMsg_Acknowledge(vexaMsg message);

/* ---- map messages ---- */
VEXA_API vexa_status vexaMapMsg_Create(vexaMapMsg* message);
VEXA_API vexa_status vexaMapMsg_SetBoolean(vexaMapMsg message, const char* name, vexa_bool value);
VEXA_API vexa_status vexaMapMsg_SetByte(vexaMapMsg message, const char* name, int8_t value);
VEXA_API vexa_status vexaMapMsg_SetShort(vexaMapMsg message, const char* name, int16_t value);
VEXA_API vexa_status vexaMapMsg_SetChar(vexaMapMsg message, const char* name, uint16_t value);
VEXA_API vexa_status vexaMapMsg_SetInt(vexaMapMsg message, const char* name, int32_t value);
VEXA_API vexa_status vexaMapMsg_SetLong(vexaMapMsg message, const char* name, int64_t value);
VEXA_API vexa_status vexaMapMsg_SetFloat(vexaMapMsg message, const char* name, float value);
VEXA_API vexa_status vexaMapMsg_SetDouble(vexaMapMsg message, const char* name, double value);
VEXA_API vexa_status vexaMapMsg_SetString(vexaMapMsg message, const char* name, const char* value);
VEXA_API vexa_status vexaMapMsg_SetBytes(vexaMapMsg message, const char* name, const void* bytes, uint32_t length);
VEXA_API vexa_status vexaMapMsg_SetReferencedBytes(vexaMapMsg message, const char* name, const void* bytes,
                                          uint32_t length);
VEXA_API vexa_status vexaMapMsg_SetShortArray(vexaMapMsg message, const char* name, const int16_t* array,
                                     int32_t count);
VEXA_API vexa_status vexaMapMsg_SetIntArray(vexaMapMsg message, const char* name, const int32_t* array,
                                   int32_t count);
VEXA_API vexa_status vexaMapMsg_SetLongArray(vexaMapMsg message, const char* name, const int64_t* array,
                                    int32_t count);
VEXA_API vexa_status vexaMapMsg_SetFloatArray(vexaMapMsg message, const char* name, const float* array,
                                     int32_t count);
VEXA_API vexa_status vexaMapMsg_SetDoubleArray(vexaMapMsg message, const char* name, const double* array,
                                      int32_t count);
/* takeOwnership != 0: the map takes over the caller's reference. */
VEXA_API vexa_status vexaMapMsg_SetMapMsg(vexaMapMsg message, const char* name, vexaMsg nested,
                                 vexa_bool takeOwnership);
VEXA_API vexa_status vexaMapMsg_SetStreamMsg(vexaMapMsg message, const char* name, vexaMsg nested,
                                    vexa_bool takeOwnership);
VEXA_API vexa_status vexaMapMsg_GetBoolean(vexaMapMsg message, const char* name, vexa_bool* value);
VEXA_API vexa_status vexaMapMsg_GetByte(vexaMapMsg message, const char* name, int8_t* value);
VEXA_API vexa_status vexaMapMsg_GetShort(vexaMapMsg message, const char* name, int16_t* value);
VEXA_API vexa_status vexaMapMsg_GetChar(vexaMapMsg message, const char* name, uint16_t* value);
VEXA_API vexa_status vexaMapMsg_GetInt(vexaMapMsg message, const char* name, int32_t* value);
VEXA_API vexa_status vexaMapMsg_GetLong(vexaMapMsg message, const char* name, int64_t* value);
VEXA_API vexa_status vexaMapMsg_GetFloat(vexaMapMsg message, const char* name, float* value);
VEXA_API vexa_status vexaMapMsg_GetDouble(vexaMapMsg message, const char* name, double* value);
VEXA_API vexa_status vexaMapMsg_GetString(vexaMapMsg message, const char* name, const char** value);
VEXA_API vexa_status vexaMapMsg_GetBytes(vexaMapMsg message, const char* name, const void** bytes, uint32_t* length);
VEXA_API vexa_status vexaMapMsg_GetMapMsg(vexaMapMsg message, const char* name, vexaMsg* nested);
VEXA_API vexa_status vexaMapMsg_GetStreamMsg(vexaMapMsg message, const char* name, vexaMsg* nested);
VEXA_API vexa_status vexaMapMsg_GetField(vexaMapMsg message, const char* name, vexaMsgField* value);
VEXA_API vexa_status vexaMapMsg_GetMapNames(vexaMapMsg message, vexaMsgEnum* enumeration);
VEXA_API vexa_status vexaMapMsg_ItemExists(vexaMapMsg message, const char* name, vexa_bool* exists);

/* ---- stream messages ---- */
VEXA_API vexa_status vexaStreamMsg_Create(vexaStreamMsg* message);
VEXA_API vexa_status vexaStreamMsg_WriteBoolean(vexaStreamMsg message, vexa_bool value);
VEXA_API vexa_status vexaStreamMsg_WriteByte(vexaStreamMsg message, int8_t value);
VEXA_API vexa_status vexaStreamMsg_WriteShort(vexaStreamMsg message, int16_t value);
VEXA_API vexa_status vexaStreamMsg_WriteChar(vexaStreamMsg message, uint16_t value);
VEXA_API vexa_status vexaStreamMsg_WriteInt(vexaStreamMsg message, int32_t value);
VEXA_API vexa_status vexaStreamMsg_WriteLong(vexaStreamMsg message, int64_t value);
VEXA_API vexa_status vexaStreamMsg_WriteFloat(vexaStreamMsg message, float value);
VEXA_API vexa_status vexaStreamMsg_WriteDouble(vexaStreamMsg message, double value);
VEXA_API vexa_status vexaStreamMsg_WriteString(vexaStreamMsg message, const char* value);
VEXA_API vexa_status vexaStreamMsg_WriteBytes(vexaStreamMsg message, const void* bytes, uint32_t length);
VEXA_API vexa_status vexaStreamMsg_WriteShortArray(vexaStreamMsg message, const int16_t* array, int32_t count);
VEXA_API vexa_status vexaStreamMsg_WriteIntArray(vexaStreamMsg message, const int32_t* array, int32_t count);
VEXA_API vexa_status vexaStreamMsg_WriteLongArray(vexaStreamMsg message, const int64_t* array, int32_t count);
VEXA_API vexa_status vexaStreamMsg_WriteFloatArray(vexaStreamMsg message, const float* array, int32_t count);
VEXA_API vexa_status vexaStreamMsg_WriteDoubleArray(vexaStreamMsg message, const double* array, int32_t count);
VEXA_API vexa_status vexaStreamMsg_WriteMapMsg(vexaStreamMsg message, vexaMsg nested);
VEXA_API vexa_status vexaStreamMsg_WriteStreamMsg(vexaStreamMsg message, vexaMsg nested);
VEXA_API vexa_status vexaStreamMsg_ReadBoolean(vexaStreamMsg message, vexa_bool* value);
VEXA_API vexa_status vexaStreamMsg_ReadByte(vexaStreamMsg message, int8_t* value);
VEXA_API vexa_status vexaStreamMsg_ReadShort(vexaStreamMsg message, int16_t* value);
VEXA_API vexa_status vexaStreamMsg_ReadChar(vexaStreamMsg message, uint16_t* value);
VEXA_API vexa_status vexaStreamMsg_ReadInt(vexaStreamMsg message, int32_t* value);
VEXA_API vexa_status vexaStreamMsg_ReadLong(vexaStreamMsg message, int64_t* value);
VEXA_API vexa_status vexaStreamMsg_ReadFloat(vexaStreamMsg message, float* value);
VEXA_API vexa_status vexaStreamMsg_ReadDouble(vexaStreamMsg message, double* value);
VEXA_API vexa_status vexaStreamMsg_ReadString(vexaStreamMsg message, const char** value);
VEXA_API vexa_status vexaStreamMsg_ReadBytes(vexaStreamMsg message, const void** bytes, uint32_t* length);
VEXA_API vexa_status vexaStreamMsg_ReadField(vexaStreamMsg message, vexaMsgField* value);
VEXA_API vexa_status vexaStreamMsg_Reset(vexaStreamMsg message);
VEXA_API vexa_status vexaStreamMsg_FreeField(vexaMsgField* field);
VEXA_API vexa_status vexaStreamMsg_GetBytes(vexaStreamMsg message, const void** bytes, uint32_t* length);
VEXA_API vexa_status vexaStreamMsg_SetBytes(vexaStreamMsg message, const void* bytes, uint32_t length);

/* ---- text messages ---- */
VEXA_API vexa_status vexaTextMsg_Create(vexaTextMsg* message);
VEXA_API vexa_status vexaTextMsg_GetText(vexaTextMsg message, const char** text);
VEXA_API vexa_status vexaTextMsg_SetText(vexaTextMsg message, const char* text);

/* ---- bytes messages ---- */
VEXA_API vexa_status vexaBytesMsg_Create(vexaBytesMsg* message);
VEXA_API vexa_status vexaBytesMsg_WriteBoolean(vexaBytesMsg message, vexa_bool value);
VEXA_API vexa_status vexaBytesMsg_WriteByte(vexaBytesMsg message, int8_t value);
VEXA_API vexa_status vexaBytesMsg_WriteShort(vexaBytesMsg message, int16_t value);
VEXA_API vexa_status vexaBytesMsg_WriteChar(vexaBytesMsg message, uint16_t value);
VEXA_API vexa_status vexaBytesMsg_WriteInt(vexaBytesMsg message, int32_t value);
VEXA_API vexa_status vexaBytesMsg_WriteLong(vexaBytesMsg message, int64_t value);
VEXA_API vexa_status vexaBytesMsg_WriteFloat(vexaBytesMsg message, float value);
VEXA_API vexa_status vexaBytesMsg_WriteDouble(vexaBytesMsg message, double value);
VEXA_API vexa_status vexaBytesMsg_WriteUTF(vexaBytesMsg message, const char* text);
VEXA_API vexa_status vexaBytesMsg_WriteBytes(vexaBytesMsg message, const void* bytes, uint32_t length);
VEXA_API vexa_status vexaBytesMsg_ReadBoolean(vexaBytesMsg message, vexa_bool* value);
VEXA_API vexa_status vexaBytesMsg_ReadByte(vexaBytesMsg message, int8_t* value);
VEXA_API vexa_status vexaBytesMsg_ReadUnsignedByte(vexaBytesMsg message, uint8_t* value);
VEXA_API vexa_status vexaBytesMsg_ReadShort(vexaBytesMsg message, int16_t* value);
VEXA_API vexa_status vexaBytesMsg_ReadUnsignedShort(vexaBytesMsg message, uint16_t* value);
VEXA_API vexa_status vexaBytesMsg_ReadChar(vexaBytesMsg message, uint16_t* value);
VEXA_API vexa_status vexaBytesMsg_ReadInt(vexaBytesMsg message, int32_t* value);
VEXA_API vexa_status vexaBytesMsg_ReadLong(vexaBytesMsg message, int64_t* value);
VEXA_API vexa_status vexaBytesMsg_ReadFloat(vexaBytesMsg message, float* value);
VEXA_API vexa_status vexaBytesMsg_ReadDouble(vexaBytesMsg message, double* value);
/* A pointer into the body and the 2-byte length; the text is not NUL-terminated. */
VEXA_API vexa_status vexaBytesMsg_ReadUTF(vexaBytesMsg message, const char** value, uint32_t* length);
/* At the end: a null pointer and length -1, with success. */
VEXA_API vexa_status vexaBytesMsg_ReadBytes(vexaBytesMsg message, const void** value, int32_t requested,
                                   int32_t* length);
VEXA_API vexa_status vexaBytesMsg_GetBodyLength(vexaBytesMsg message, int32_t* length);
VEXA_API vexa_status vexaBytesMsg_Reset(vexaBytesMsg message);
VEXA_API vexa_status vexaBytesMsg_GetBytes(vexaBytesMsg message, const void** bytes, uint32_t* length);
VEXA_API vexa_status vexaBytesMsg_SetBytes(vexaBytesMsg message, const void* bytes, uint32_t length);

/* ---- object messages ---- */
VEXA_API vexa_status vexaObjectMsg_Create(vexaObjectMsg* message);
VEXA_API vexa_status vexaObjectMsg_GetObjectBytes(vexaObjectMsg message, const void** bytes, uint32_t* length);
VEXA_API vexa_status vexaObjectMsg_SetObjectBytes(vexaObjectMsg message, const void* bytes, uint32_t length);

/* ---- printing ---- */
VEXA_API vexa_status vexaMsg_Print(vexaMsg message);
VEXA_API vexa_status vexaMsg_PrintFile(vexaMsg message, FILE* file);
VEXA_API vexa_status vexaMsg_PrintToBuffer(vexaMsg message, char* buffer, uint32_t size);
VEXA_API vexa_status vexaMsgField_Print(const vexaMsgField* field);
VEXA_API vexa_status vexaMsgField_PrintFile(const vexaMsgField* field, FILE* file);
VEXA_API vexa_status vexaMsgField_PrintToBuffer(const vexaMsgField* field, char* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
