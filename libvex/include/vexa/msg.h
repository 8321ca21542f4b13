/** @file
 * Messages: header fields, properties, the five body types and printing.
 *
 * @par Ownership
 * A message is a plain pointer (::vexaMsg), not a handle. Whoever creates one
 * (vexaMsg_Create(), the body types' creators, vexaSession_CreateTextMessage()
 * ...) or receives one (a receive, a listener, vexaQueueBrowser_GetNext())
 * owns it and destroys it with vexaMsg_Destroy(). Sending does not take it
 * over: a message can be sent again or destroyed after the send. A received
 * message keeps its session alive until it is destroyed. Texts, bytes and
 * arrays handed out by getters point into the message: valid until the
 * message is destroyed or the value is changed. Setters copy.
 *
 * @par Read-only after receipt
 * A received message (and a copy made with vexaMsg_CreateCopy()) has
 * read-only properties and body: writing them gives ::VEXA_MSG_NOT_WRITEABLE
 * until vexaMsg_MakeWriteable(), vexaMsg_ClearProperties() or
 * vexaMsg_ClearBody(). Header fields can always be set.
 *
 * @par Typed values
 * Properties, map fields and stream items are typed; reading one as another
 * type converts it where the JMS rules allow it (an int read as a long, a
 * number read as a string, a string parsed as a number) and gives
 * ::VEXA_CONVERSION_FAILED otherwise. A missing property or field gives
 * ::VEXA_NOT_FOUND without error text.
 *
 * @par Threading
 * A message is not locked: use it from one thread at a time.
 */
#ifndef VEXA_MSG_H
#define VEXA_MSG_H

#include <stdint.h>
#include <stdio.h>

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A message of any body type; the names below say which body a message was made with. */
typedef struct __vexaMsg* vexaMsg;
typedef vexaMsg vexaTextMsg;   /**< A message whose body is a text. */
typedef vexaMsg vexaBytesMsg;  /**< A message whose body is a sequence of typed values in bytes. */
typedef vexaMsg vexaMapMsg;    /**< A message whose body maps names to typed values. */
typedef vexaMsg vexaStreamMsg; /**< A message whose body is a sequence of typed values. */
typedef vexaMsg vexaObjectMsg; /**< A message whose body is a serialised object, as bytes. */

/** An enumeration of property or map field names (vexaMsgEnum_GetNextName()). */
typedef struct __vexaMsgEnum* vexaMsgEnum;

/** The body type of a message (vexaMsg_GetBodyType()). */
typedef enum vexaMsgType {
  VEXA_MESSAGE_TYPE_MESSAGE = 1, /**< no body */
  VEXA_MESSAGE_TYPE_BYTES = 2, /**< ::vexaBytesMsg */
  VEXA_MESSAGE_TYPE_MAP = 3, /**< ::vexaMapMsg */
  VEXA_MESSAGE_TYPE_OBJECT = 4, /**< ::vexaObjectMsg */
  VEXA_MESSAGE_TYPE_STREAM = 5, /**< ::vexaStreamMsg */
  VEXA_MESSAGE_TYPE_TEXT = 6 /**< ::vexaTextMsg */
} vexaMsgType;

/** Delivery mode: the server keeps the message in memory only. */
#define VEXA_NON_PERSISTENT 1
/** Delivery mode: the server stores the message before confirming the send (the default). */
#define VEXA_PERSISTENT 2
/** Delivery mode: as non-persistent, and the send never waits for the server. */
#define VEXA_RELIABLE 22

/** Field type: no value. */
#define VEXA_FIELD_TYPE_NULL 0
/** Field type: ::vexa_bool. */
#define VEXA_FIELD_TYPE_BOOL 1
/** Field type: 8-bit integer. */
#define VEXA_FIELD_TYPE_BYTE 2
/** Field type: 16-bit character. */
#define VEXA_FIELD_TYPE_WCHAR 3
/** Field type: 16-bit integer. */
#define VEXA_FIELD_TYPE_SHORT 4
/** Field type: 32-bit integer. */
#define VEXA_FIELD_TYPE_INT 5
/** Field type: 64-bit integer. */
#define VEXA_FIELD_TYPE_LONG 6
/** Field type: 32-bit float. */
#define VEXA_FIELD_TYPE_FLOAT 7
/** Field type: 64-bit float. */
#define VEXA_FIELD_TYPE_DOUBLE 8
/** Field type: text (UTF-8). */
#define VEXA_FIELD_TYPE_UTF8 9
/** Field type: bytes. */
#define VEXA_FIELD_TYPE_BYTES 10
/** Field type: a nested map message. */
#define VEXA_FIELD_TYPE_MSG 11
/** Field type: a nested stream message. */
#define VEXA_FIELD_TYPE_STREAM_MSG 12
/** Field type: array of 16-bit integers. */
#define VEXA_FIELD_TYPE_SHORT_ARRAY 20
/** Field type: array of 32-bit integers. */
#define VEXA_FIELD_TYPE_INT_ARRAY 21
/** Field type: array of 64-bit integers. */
#define VEXA_FIELD_TYPE_LONG_ARRAY 22
/** Field type: array of 32-bit floats. */
#define VEXA_FIELD_TYPE_FLOAT_ARRAY 23
/** Field type: array of 64-bit floats. */
#define VEXA_FIELD_TYPE_DOUBLE_ARRAY 24

/** A typed value handed out by the property, map and stream readers. Pointers
 * in the value still belong to the message. */
typedef struct vexaMsgField {
  uint8_t type;   /**< the field type: VEXA_FIELD_TYPE_... */
  uint32_t size;  /**< the value's size in bytes; for arrays, the size of one element */
  uint32_t count; /**< 1, or the number of elements of an array */
  /** The value, in the member that matches @ref type. */
  union {
    vexa_bool boolValue; /**< for ::VEXA_FIELD_TYPE_BOOL */
    int8_t byteValue; /**< for ::VEXA_FIELD_TYPE_BYTE */
    uint16_t wcharValue; /**< for ::VEXA_FIELD_TYPE_WCHAR */
    int16_t shortValue; /**< for ::VEXA_FIELD_TYPE_SHORT */
    int32_t intValue; /**< for ::VEXA_FIELD_TYPE_INT */
    int64_t longValue; /**< for ::VEXA_FIELD_TYPE_LONG */
    float floatValue; /**< for ::VEXA_FIELD_TYPE_FLOAT */
    double doubleValue; /**< for ::VEXA_FIELD_TYPE_DOUBLE */
    const char* utf8Value; /**< for ::VEXA_FIELD_TYPE_UTF8 */
    const void* bytesValue; /**< for ::VEXA_FIELD_TYPE_BYTES */
    vexaMsg msgValue; /**< for ::VEXA_FIELD_TYPE_MSG and ::VEXA_FIELD_TYPE_STREAM_MSG */
    const int16_t* shortArray; /**< for ::VEXA_FIELD_TYPE_SHORT_ARRAY */
    const int32_t* intArray; /**< for ::VEXA_FIELD_TYPE_INT_ARRAY */
    const int64_t* longArray; /**< for ::VEXA_FIELD_TYPE_LONG_ARRAY */
    const float* floatArray; /**< for ::VEXA_FIELD_TYPE_FLOAT_ARRAY */
    const double* doubleArray; /**< for ::VEXA_FIELD_TYPE_DOUBLE_ARRAY */
  } data;
} vexaMsgField;

/** @name Creation, destruction and byte images
 * Creators return ::VEXA_OK, ::VEXA_INVALID_ARG for a null out-pointer, or
 * ::VEXA_NO_MEMORY; the caller owns the new message. A byte image is the
 * message's wire frame: what vexaMsg_GetAsBytes() gives, vexaMsg_CreateFromBytes()
 * reads back (as a received, read-only message).
 */
/** @{ */
VEXA_API vexa_status vexaMsg_Create(vexaMsg* message); /**< Makes a message without a body. */
VEXA_API vexa_status vexaMsg_Destroy(vexaMsg message); /**< Destroys a message the caller owns; ::VEXA_INVALID_ARG for null or a pointer that is not a message. */
VEXA_API vexa_status vexaMsg_CreateCopy(vexaMsg message, vexaMsg* copy); /**< Makes a copy, owned by the caller, in the received (read-only) state. */
VEXA_API vexa_status vexaMsg_CreateFromBytes(vexaMsg* message, const char* bytes); /**< Builds a message from a byte image whose first 4 bytes give its length (big-endian); a failure status for a bad image. */
VEXA_API vexa_status vexaMsg_CreateFromBytesEx(vexaMsg* message, const char* bytes, uint32_t length); /**< As vexaMsg_CreateFromBytes(), reading at most @p length bytes: an image that claims more is refused. */
VEXA_API vexa_status vexaMsg_GetAsBytes(vexaMsg message, const void** bytes, uint32_t* size); /**< The byte image, owned by the message: valid until the message changes or is destroyed. */
VEXA_API vexa_status vexaMsg_GetAsBytesCopy(vexaMsg message, void* buffer, uint32_t capacity, uint32_t* size); /**< Copies the byte image into the caller's buffer; ::VEXA_INSUFFICIENT_BUFFER (with the size needed) when it does not fit. */
VEXA_API vexa_status vexaMsg_GetByteSize(vexaMsg message, uint32_t* size); /**< The size of the byte image in bytes. */
VEXA_API uint32_t vexaMsg_ByteSize(vexaMsg message); /**< The size of the byte image in bytes, or 0 for a bad message. */
VEXA_API vexa_status vexaMsg_GetBodyType(vexaMsg message, vexaMsgType* type); /**< The body type: a ::vexaMsgType. */

/** @} */

/** @name Header fields
 * The JMS header fields. A send sets the destination, delivery mode, priority,
 * expiration, message ID and time stamp; the application sets the correlation
 * ID, reply-to and type. Header fields can be set also on a received message.
 * Texts are copied by the setters; getters give pointers owned by the message
 * (null when unset). Destination getters give a handle owned by the message
 * (0 when unset); setters keep a reference to the destination given (0 clears
 * it; ::VEXA_INVALID_DESTINATION for a bad handle). They return ::VEXA_OK, or
 * ::VEXA_INVALID_ARG for a null message or out-pointer or a bad value.
 */
/** @{ */
VEXA_API vexa_status vexaMsg_GetMessageID(vexaMsg message, const char** value); /**< Gets the message ID ("ID:..."), set by the send. */
VEXA_API vexa_status vexaMsg_SetMessageID(vexaMsg message, const char* value); /**< Sets the message ID ("ID:..."), set by the send. */
VEXA_API vexa_status vexaMsg_GetTimestamp(vexaMsg message, int64_t* value); /**< Gets the time of the send in milliseconds since 1970. */
VEXA_API vexa_status vexaMsg_SetTimestamp(vexaMsg message, int64_t value); /**< Sets the time of the send in milliseconds since 1970. */
VEXA_API vexa_status vexaMsg_GetCorrelationID(vexaMsg message, const char** value); /**< Gets the correlation ID, which links a reply to its request. */
VEXA_API vexa_status vexaMsg_SetCorrelationID(vexaMsg message, const char* value); /**< Sets the correlation ID, which links a reply to its request. */
VEXA_API vexa_status vexaMsg_GetReplyTo(vexaMsg message, vexaDestination* value); /**< Gets the destination replies should go to. */
VEXA_API vexa_status vexaMsg_SetReplyTo(vexaMsg message, vexaDestination value); /**< Sets the destination replies should go to. */
VEXA_API vexa_status vexaMsg_GetDestination(vexaMsg message, vexaDestination* value); /**< Gets the destination the message was sent to. */
VEXA_API vexa_status vexaMsg_SetDestination(vexaMsg message, vexaDestination value); /**< Sets the destination the message was sent to. */
VEXA_API vexa_status vexaMsg_GetDeliveryMode(vexaMsg message, int32_t* value); /**< Gets the delivery mode: ::VEXA_NON_PERSISTENT, ::VEXA_PERSISTENT or ::VEXA_RELIABLE. */
VEXA_API vexa_status vexaMsg_SetDeliveryMode(vexaMsg message, int32_t value); /**< Sets the delivery mode: ::VEXA_NON_PERSISTENT, ::VEXA_PERSISTENT or ::VEXA_RELIABLE. */
VEXA_API vexa_status vexaMsg_GetRedelivered(vexaMsg message, vexa_bool* value); /**< Gets whether the message was delivered before. */
VEXA_API vexa_status vexaMsg_SetRedelivered(vexaMsg message, vexa_bool value); /**< Sets whether the message was delivered before. */
VEXA_API vexa_status vexaMsg_GetType(vexaMsg message, const char** value); /**< Gets the message type text of the application. */
VEXA_API vexa_status vexaMsg_SetType(vexaMsg message, const char* value); /**< Sets the message type text of the application. */
VEXA_API vexa_status vexaMsg_GetExpiration(vexaMsg message, int64_t* value); /**< Gets the expiry time in milliseconds since 1970; 0: never. */
VEXA_API vexa_status vexaMsg_SetExpiration(vexaMsg message, int64_t value); /**< Sets the expiry time in milliseconds since 1970; 0: never. */
VEXA_API vexa_status vexaMsg_GetPriority(vexaMsg message, int32_t* value); /**< Gets the priority, 0..9 (4 by default). */
VEXA_API vexa_status vexaMsg_SetPriority(vexaMsg message, int32_t value); /**< Sets the priority, 0..9 (4 by default). */
VEXA_API vexa_status vexaMsg_GetEncoding(vexaMsg message, const char** value); /**< Gets the character encoding of the message's texts. */
VEXA_API vexa_status vexaMsg_SetEncoding(vexaMsg message, const char* value); /**< Sets the character encoding of the message's texts. */

/** @} */

/** @name Properties
 * Named, typed values that selectors can test. Setters copy name and value and
 * replace a property of the same name; on a received message they give
 * ::VEXA_MSG_NOT_WRITEABLE. Getters convert the stored type where allowed
 * (::VEXA_CONVERSION_FAILED otherwise) and give ::VEXA_NOT_FOUND, without
 * error text, for a missing name; a text handed out belongs to the message.
 * Properties keep the order in which they were set.
 */
/** @{ */
VEXA_API vexa_status vexaMsg_SetBooleanProperty(vexaMsg message, const char* name, vexa_bool value); /**< Sets a ::vexa_bool property. */
VEXA_API vexa_status vexaMsg_SetByteProperty(vexaMsg message, const char* name, int8_t value); /**< Sets an 8-bit integer property. */
VEXA_API vexa_status vexaMsg_SetShortProperty(vexaMsg message, const char* name, int16_t value); /**< Sets a 16-bit integer property. */
VEXA_API vexa_status vexaMsg_SetIntProperty(vexaMsg message, const char* name, int32_t value); /**< Sets a 32-bit integer property. */
VEXA_API vexa_status vexaMsg_SetLongProperty(vexaMsg message, const char* name, int64_t value); /**< Sets a 64-bit integer property. */
VEXA_API vexa_status vexaMsg_SetFloatProperty(vexaMsg message, const char* name, float value); /**< Sets a float property. */
VEXA_API vexa_status vexaMsg_SetDoubleProperty(vexaMsg message, const char* name, double value); /**< Sets a double property. */
VEXA_API vexa_status vexaMsg_SetStringProperty(vexaMsg message, const char* name, const char* value); /**< Sets a text property. */
VEXA_API vexa_status vexaMsg_GetBooleanProperty(vexaMsg message, const char* name, vexa_bool* value); /**< Reads a property as ::vexa_bool. */
VEXA_API vexa_status vexaMsg_GetByteProperty(vexaMsg message, const char* name, int8_t* value); /**< Reads a property as 8-bit integer. */
VEXA_API vexa_status vexaMsg_GetShortProperty(vexaMsg message, const char* name, int16_t* value); /**< Reads a property as 16-bit integer. */
VEXA_API vexa_status vexaMsg_GetIntProperty(vexaMsg message, const char* name, int32_t* value); /**< Reads a property as 32-bit integer. */
VEXA_API vexa_status vexaMsg_GetLongProperty(vexaMsg message, const char* name, int64_t* value); /**< Reads a property as 64-bit integer. */
VEXA_API vexa_status vexaMsg_GetFloatProperty(vexaMsg message, const char* name, float* value); /**< Reads a property as float. */
VEXA_API vexa_status vexaMsg_GetDoubleProperty(vexaMsg message, const char* name, double* value); /**< Reads a property as double. */
VEXA_API vexa_status vexaMsg_GetStringProperty(vexaMsg message, const char* name, const char** value); /**< Reads a property as text. */
VEXA_API vexa_status vexaMsg_GetProperty(vexaMsg message, const char* name, vexaMsgField* value); /**< Reads a property as a ::vexaMsgField of its own type. */
VEXA_API vexa_status vexaMsg_PropertyExists(vexaMsg message, const char* name, vexa_bool* exists); /**< Whether the message has a property of that name. */
VEXA_API vexa_status vexaMsg_GetPropertyNames(vexaMsg message, vexaMsgEnum* enumeration); /**< Makes an enumeration of the property names, owned by the caller (vexaMsgEnum_Destroy()). */
VEXA_API vexa_status vexaMsgEnum_GetNextName(vexaMsgEnum enumeration, const char** name); /**< The next name (owned by the message), or ::VEXA_NOT_FOUND after the last one. */
VEXA_API vexa_status vexaMsgEnum_Destroy(vexaMsgEnum enumeration); /**< Destroys an enumeration (not the names). */
VEXA_API vexa_status vexaMsg_ClearProperties(vexaMsg message); /**< Removes every property and makes the properties writeable. */

/** @} */

/** @name Body and acknowledgement */
/** @{ */
VEXA_API vexa_status vexaMsg_ClearBody(vexaMsg message); /**< Empties the body and makes it writeable. */
VEXA_API vexa_status vexaMsg_MakeWriteable(vexaMsg message); /**< Makes the properties and body of a received message writeable, keeping their values. */
VEXA_API vexa_status vexaMsg_Acknowledge(vexaMsg message); /**< Acknowledges a received message in the client acknowledge modes: all its session received so far, or only this one in the explicit modes; does nothing in the other modes. */

/** @} */

/** @name Map messages
 * A body of named, typed fields. Setters copy name and value (vexaMapMsg_SetReferencedBytes()
 * keeps a pointer to the caller's bytes instead, which must outlive the message)
 * and give ::VEXA_MSG_NOT_WRITEABLE on a received message. Getters convert as
 * the property getters do, give ::VEXA_NOT_FOUND for a missing name, and hand
 * out pointers owned by the message. Arrays take an element count.
 */
/** @{ */
VEXA_API vexa_status vexaMapMsg_Create(vexaMapMsg* message); /**< Makes an empty map message. */
VEXA_API vexa_status vexaMapMsg_SetBoolean(vexaMapMsg message, const char* name, vexa_bool value); /**< Sets a field to a ::vexa_bool. */
VEXA_API vexa_status vexaMapMsg_SetByte(vexaMapMsg message, const char* name, int8_t value); /**< Sets a field to an 8-bit integer. */
VEXA_API vexa_status vexaMapMsg_SetShort(vexaMapMsg message, const char* name, int16_t value); /**< Sets a field to a 16-bit integer. */
VEXA_API vexa_status vexaMapMsg_SetChar(vexaMapMsg message, const char* name, uint16_t value); /**< Sets a field to a 16-bit character. */
VEXA_API vexa_status vexaMapMsg_SetInt(vexaMapMsg message, const char* name, int32_t value); /**< Sets a field to a 32-bit integer. */
VEXA_API vexa_status vexaMapMsg_SetLong(vexaMapMsg message, const char* name, int64_t value); /**< Sets a field to a 64-bit integer. */
VEXA_API vexa_status vexaMapMsg_SetFloat(vexaMapMsg message, const char* name, float value); /**< Sets a field to a float. */
VEXA_API vexa_status vexaMapMsg_SetDouble(vexaMapMsg message, const char* name, double value); /**< Sets a field to a double. */
VEXA_API vexa_status vexaMapMsg_SetString(vexaMapMsg message, const char* name, const char* value); /**< Sets a field to a text. */
VEXA_API vexa_status vexaMapMsg_SetBytes(vexaMapMsg message, const char* name, const void* bytes, uint32_t length); /**< Sets a field to a copy of bytes. */
VEXA_API vexa_status vexaMapMsg_SetReferencedBytes(vexaMapMsg message, const char* name, const void* bytes,
                                          uint32_t length); /**< Sets a field to bytes that stay the caller's: they are not copied. */
VEXA_API vexa_status vexaMapMsg_SetShortArray(vexaMapMsg message, const char* name, const int16_t* array,
                                     int32_t count); /**< Sets a field to an array of 16-bit integers. */
VEXA_API vexa_status vexaMapMsg_SetIntArray(vexaMapMsg message, const char* name, const int32_t* array,
                                   int32_t count); /**< Sets a field to an array of 32-bit integers. */
VEXA_API vexa_status vexaMapMsg_SetLongArray(vexaMapMsg message, const char* name, const int64_t* array,
                                    int32_t count); /**< Sets a field to an array of 64-bit integers. */
VEXA_API vexa_status vexaMapMsg_SetFloatArray(vexaMapMsg message, const char* name, const float* array,
                                     int32_t count); /**< Sets a field to an array of floats. */
VEXA_API vexa_status vexaMapMsg_SetDoubleArray(vexaMapMsg message, const char* name, const double* array,
                                      int32_t count); /**< Sets a field to an array of doubles. */
VEXA_API vexa_status vexaMapMsg_SetMapMsg(vexaMapMsg message, const char* name, vexaMsg nested,
                                 vexa_bool takeOwnership); /**< Sets a field to a nested map message; with @p takeOwnership the map takes over the caller's message, else it copies it. */
VEXA_API vexa_status vexaMapMsg_SetStreamMsg(vexaMapMsg message, const char* name, vexaMsg nested,
                                    vexa_bool takeOwnership); /**< Sets a field to a nested stream message; with @p takeOwnership the map takes over the caller's message, else it copies it. */
VEXA_API vexa_status vexaMapMsg_GetBoolean(vexaMapMsg message, const char* name, vexa_bool* value); /**< Reads a field as a ::vexa_bool. */
VEXA_API vexa_status vexaMapMsg_GetByte(vexaMapMsg message, const char* name, int8_t* value); /**< Reads a field as an 8-bit integer. */
VEXA_API vexa_status vexaMapMsg_GetShort(vexaMapMsg message, const char* name, int16_t* value); /**< Reads a field as a 16-bit integer. */
VEXA_API vexa_status vexaMapMsg_GetChar(vexaMapMsg message, const char* name, uint16_t* value); /**< Reads a field as a 16-bit character. */
VEXA_API vexa_status vexaMapMsg_GetInt(vexaMapMsg message, const char* name, int32_t* value); /**< Reads a field as a 32-bit integer. */
VEXA_API vexa_status vexaMapMsg_GetLong(vexaMapMsg message, const char* name, int64_t* value); /**< Reads a field as a 64-bit integer. */
VEXA_API vexa_status vexaMapMsg_GetFloat(vexaMapMsg message, const char* name, float* value); /**< Reads a field as a float. */
VEXA_API vexa_status vexaMapMsg_GetDouble(vexaMapMsg message, const char* name, double* value); /**< Reads a field as a double. */
VEXA_API vexa_status vexaMapMsg_GetString(vexaMapMsg message, const char* name, const char** value); /**< Reads a field as a text. */
VEXA_API vexa_status vexaMapMsg_GetBytes(vexaMapMsg message, const char* name, const void** bytes, uint32_t* length); /**< Reads a field as bytes and their length. */
VEXA_API vexa_status vexaMapMsg_GetMapMsg(vexaMapMsg message, const char* name, vexaMsg* nested); /**< Reads a nested map message, owned by the outer one. */
VEXA_API vexa_status vexaMapMsg_GetStreamMsg(vexaMapMsg message, const char* name, vexaMsg* nested); /**< Reads a nested stream message, owned by the outer one. */
VEXA_API vexa_status vexaMapMsg_GetField(vexaMapMsg message, const char* name, vexaMsgField* value); /**< Reads a field as a ::vexaMsgField of its own type. */
VEXA_API vexa_status vexaMapMsg_GetMapNames(vexaMapMsg message, vexaMsgEnum* enumeration); /**< Makes an enumeration of the field names, owned by the caller (vexaMsgEnum_Destroy()). */
VEXA_API vexa_status vexaMapMsg_ItemExists(vexaMapMsg message, const char* name, vexa_bool* exists); /**< Whether the map has a field of that name. */

/** @} */

/** @name Stream messages
 * A body of typed values read back in the order written. Writers copy and give
 * ::VEXA_MSG_NOT_WRITEABLE on a received message; vexaStreamMsg_Reset() turns
 * a written message to reading. Readers take the next value, converting as the
 * property getters do, and give ::VEXA_MSG_EOF at the end and
 * ::VEXA_MSG_NOT_READABLE while the message is being written; pointers they
 * hand out belong to the message.
 */
/** @{ */
VEXA_API vexa_status vexaStreamMsg_Create(vexaStreamMsg* message); /**< Makes an empty stream message, ready for writing. */
VEXA_API vexa_status vexaStreamMsg_WriteBoolean(vexaStreamMsg message, vexa_bool value); /**< Writes a ::vexa_bool. */
VEXA_API vexa_status vexaStreamMsg_WriteByte(vexaStreamMsg message, int8_t value); /**< Writes an 8-bit integer. */
VEXA_API vexa_status vexaStreamMsg_WriteShort(vexaStreamMsg message, int16_t value); /**< Writes a 16-bit integer. */
VEXA_API vexa_status vexaStreamMsg_WriteChar(vexaStreamMsg message, uint16_t value); /**< Writes a 16-bit character. */
VEXA_API vexa_status vexaStreamMsg_WriteInt(vexaStreamMsg message, int32_t value); /**< Writes a 32-bit integer. */
VEXA_API vexa_status vexaStreamMsg_WriteLong(vexaStreamMsg message, int64_t value); /**< Writes a 64-bit integer. */
VEXA_API vexa_status vexaStreamMsg_WriteFloat(vexaStreamMsg message, float value); /**< Writes a float. */
VEXA_API vexa_status vexaStreamMsg_WriteDouble(vexaStreamMsg message, double value); /**< Writes a double. */
VEXA_API vexa_status vexaStreamMsg_WriteString(vexaStreamMsg message, const char* value); /**< Writes a text. */
VEXA_API vexa_status vexaStreamMsg_WriteBytes(vexaStreamMsg message, const void* bytes, uint32_t length); /**< Writes bytes. */
VEXA_API vexa_status vexaStreamMsg_WriteShortArray(vexaStreamMsg message, const int16_t* array, int32_t count); /**< Writes an array of 16-bit integers. */
VEXA_API vexa_status vexaStreamMsg_WriteIntArray(vexaStreamMsg message, const int32_t* array, int32_t count); /**< Writes an array of 32-bit integers. */
VEXA_API vexa_status vexaStreamMsg_WriteLongArray(vexaStreamMsg message, const int64_t* array, int32_t count); /**< Writes an array of 64-bit integers. */
VEXA_API vexa_status vexaStreamMsg_WriteFloatArray(vexaStreamMsg message, const float* array, int32_t count); /**< Writes an array of floats. */
VEXA_API vexa_status vexaStreamMsg_WriteDoubleArray(vexaStreamMsg message, const double* array, int32_t count); /**< Writes an array of doubles. */
VEXA_API vexa_status vexaStreamMsg_WriteMapMsg(vexaStreamMsg message, vexaMsg nested); /**< Writes a copy of a map message. */
VEXA_API vexa_status vexaStreamMsg_WriteStreamMsg(vexaStreamMsg message, vexaMsg nested); /**< Writes a copy of a stream message. */
VEXA_API vexa_status vexaStreamMsg_ReadBoolean(vexaStreamMsg message, vexa_bool* value); /**< Reads the next value as a ::vexa_bool. */
VEXA_API vexa_status vexaStreamMsg_ReadByte(vexaStreamMsg message, int8_t* value); /**< Reads the next value as an 8-bit integer. */
VEXA_API vexa_status vexaStreamMsg_ReadShort(vexaStreamMsg message, int16_t* value); /**< Reads the next value as a 16-bit integer. */
VEXA_API vexa_status vexaStreamMsg_ReadChar(vexaStreamMsg message, uint16_t* value); /**< Reads the next value as a 16-bit character. */
VEXA_API vexa_status vexaStreamMsg_ReadInt(vexaStreamMsg message, int32_t* value); /**< Reads the next value as a 32-bit integer. */
VEXA_API vexa_status vexaStreamMsg_ReadLong(vexaStreamMsg message, int64_t* value); /**< Reads the next value as a 64-bit integer. */
VEXA_API vexa_status vexaStreamMsg_ReadFloat(vexaStreamMsg message, float* value); /**< Reads the next value as a float. */
VEXA_API vexa_status vexaStreamMsg_ReadDouble(vexaStreamMsg message, double* value); /**< Reads the next value as a double. */
VEXA_API vexa_status vexaStreamMsg_ReadString(vexaStreamMsg message, const char** value); /**< Reads the next value as a text. */
VEXA_API vexa_status vexaStreamMsg_ReadBytes(vexaStreamMsg message, const void** bytes, uint32_t* length); /**< Reads the next value as bytes and their length. */
VEXA_API vexa_status vexaStreamMsg_ReadField(vexaStreamMsg message, vexaMsgField* value); /**< Reads the next value as a ::vexaMsgField of its own type; pointers in it belong to the message. */
VEXA_API vexa_status vexaStreamMsg_Reset(vexaStreamMsg message); /**< Makes the message read-only and puts the reading position at the start. */
VEXA_API vexa_status vexaStreamMsg_FreeField(vexaMsgField* field); /**< Kept for compatibility: fields read from a stream point into the message, so there is nothing to free. */
VEXA_API vexa_status vexaStreamMsg_GetBytes(vexaStreamMsg message, const void** bytes, uint32_t* length); /**< Not offered by this library: ::VEXA_NOT_IMPLEMENTED. */
VEXA_API vexa_status vexaStreamMsg_SetBytes(vexaStreamMsg message, const void* bytes, uint32_t length); /**< Not offered by this library: ::VEXA_NOT_IMPLEMENTED. */

/** @} */

/** @name Text messages
 * A body of one text (UTF-8, NUL-terminated).
 */
/** @{ */
VEXA_API vexa_status vexaTextMsg_Create(vexaTextMsg* message); /**< Makes a text message without text. */
VEXA_API vexa_status vexaTextMsg_GetText(vexaTextMsg message, const char** text); /**< The text, owned by the message; null when none was set. */
VEXA_API vexa_status vexaTextMsg_SetText(vexaTextMsg message, const char* text); /**< Sets the text to a copy of @p text; ::VEXA_MSG_NOT_WRITEABLE on a received message. */

/** @} */

/** @name Bytes messages
 * A body of raw bytes, written and read as a sequence of big-endian values, in
 * the manner of a Java data stream. Writers give ::VEXA_MSG_NOT_WRITEABLE on
 * a received message; vexaBytesMsg_Reset() turns a written message to reading.
 * Readers take the next value and give ::VEXA_MSG_EOF at the end and
 * ::VEXA_MSG_NOT_READABLE while the message is being written.
 */
/** @{ */
VEXA_API vexa_status vexaBytesMsg_Create(vexaBytesMsg* message); /**< Makes an empty bytes message, ready for writing. */
VEXA_API vexa_status vexaBytesMsg_WriteBoolean(vexaBytesMsg message, vexa_bool value); /**< Writes a ::vexa_bool (one byte). */
VEXA_API vexa_status vexaBytesMsg_WriteByte(vexaBytesMsg message, int8_t value); /**< Writes an 8-bit integer. */
VEXA_API vexa_status vexaBytesMsg_WriteShort(vexaBytesMsg message, int16_t value); /**< Writes a 16-bit integer. */
VEXA_API vexa_status vexaBytesMsg_WriteChar(vexaBytesMsg message, uint16_t value); /**< Writes a 16-bit character. */
VEXA_API vexa_status vexaBytesMsg_WriteInt(vexaBytesMsg message, int32_t value); /**< Writes a 32-bit integer. */
VEXA_API vexa_status vexaBytesMsg_WriteLong(vexaBytesMsg message, int64_t value); /**< Writes a 64-bit integer. */
VEXA_API vexa_status vexaBytesMsg_WriteFloat(vexaBytesMsg message, float value); /**< Writes a float. */
VEXA_API vexa_status vexaBytesMsg_WriteDouble(vexaBytesMsg message, double value); /**< Writes a double. */
VEXA_API vexa_status vexaBytesMsg_WriteUTF(vexaBytesMsg message, const char* text); /**< Writes a text with a 2-byte length before it. */
VEXA_API vexa_status vexaBytesMsg_WriteBytes(vexaBytesMsg message, const void* bytes, uint32_t length); /**< Writes bytes as they are. */
VEXA_API vexa_status vexaBytesMsg_ReadBoolean(vexaBytesMsg message, vexa_bool* value); /**< Reads a ::vexa_bool (one byte). */
VEXA_API vexa_status vexaBytesMsg_ReadByte(vexaBytesMsg message, int8_t* value); /**< Reads an 8-bit integer. */
VEXA_API vexa_status vexaBytesMsg_ReadUnsignedByte(vexaBytesMsg message, uint8_t* value); /**< Reads an unsigned 8-bit integer. */
VEXA_API vexa_status vexaBytesMsg_ReadShort(vexaBytesMsg message, int16_t* value); /**< Reads a 16-bit integer. */
VEXA_API vexa_status vexaBytesMsg_ReadUnsignedShort(vexaBytesMsg message, uint16_t* value); /**< Reads an unsigned 16-bit integer. */
VEXA_API vexa_status vexaBytesMsg_ReadChar(vexaBytesMsg message, uint16_t* value); /**< Reads a 16-bit character. */
VEXA_API vexa_status vexaBytesMsg_ReadInt(vexaBytesMsg message, int32_t* value); /**< Reads a 32-bit integer. */
VEXA_API vexa_status vexaBytesMsg_ReadLong(vexaBytesMsg message, int64_t* value); /**< Reads a 64-bit integer. */
VEXA_API vexa_status vexaBytesMsg_ReadFloat(vexaBytesMsg message, float* value); /**< Reads a float. */
VEXA_API vexa_status vexaBytesMsg_ReadDouble(vexaBytesMsg message, double* value); /**< Reads a double. */
VEXA_API vexa_status vexaBytesMsg_ReadUTF(vexaBytesMsg message, const char** value, uint32_t* length); /**< Reads a text written by vexaBytesMsg_WriteUTF(): a pointer into the body and its length; the text is not NUL-terminated. */
VEXA_API vexa_status vexaBytesMsg_ReadBytes(vexaBytesMsg message, const void** value, int32_t requested,
                                   int32_t* length); /**< Reads up to @p requested bytes: a pointer into the body and the number read; at the end a null pointer and -1, with ::VEXA_OK. */
VEXA_API vexa_status vexaBytesMsg_GetBodyLength(vexaBytesMsg message, int32_t* length); /**< The length of the body in bytes; the message must be in the reading state. */
VEXA_API vexa_status vexaBytesMsg_Reset(vexaBytesMsg message); /**< Makes the message read-only and puts the reading position at the start. */
VEXA_API vexa_status vexaBytesMsg_GetBytes(vexaBytesMsg message, const void** bytes, uint32_t* length); /**< The whole body, owned by the message. */
VEXA_API vexa_status vexaBytesMsg_SetBytes(vexaBytesMsg message, const void* bytes, uint32_t length); /**< Replaces the body with a copy of the bytes. */

/** @} */

/** @name Object messages
 * A body of a serialised object, carried as bytes the library does not read.
 */
/** @{ */
VEXA_API vexa_status vexaObjectMsg_Create(vexaObjectMsg* message); /**< Makes an object message without an object. */
VEXA_API vexa_status vexaObjectMsg_GetObjectBytes(vexaObjectMsg message, const void** bytes, uint32_t* length); /**< The object's bytes, owned by the message. */
VEXA_API vexa_status vexaObjectMsg_SetObjectBytes(vexaObjectMsg message, const void* bytes, uint32_t length); /**< Sets the object's bytes to a copy. */

/** @} */

/** @name Printing
 * The text form of a message (its header fields, properties and body) or of a
 * field, as the library's traces show it. The buffer forms write at most
 * size bytes and give ::VEXA_INSUFFICIENT_BUFFER when the text does not fit.
 * They return ::VEXA_OK, ::VEXA_INVALID_ARG or ::VEXA_INVALID_MSG.
 */
/** @{ */
VEXA_API vexa_status vexaMsg_Print(vexaMsg message); /**< Prints the message on standard output. */
VEXA_API vexa_status vexaMsg_PrintFile(vexaMsg message, FILE* file); /**< Prints the message on a stream. */
VEXA_API vexa_status vexaMsg_PrintToBuffer(vexaMsg message, char* buffer, uint32_t size); /**< Prints the message into a buffer. */
VEXA_API vexa_status vexaMsgField_Print(const vexaMsgField* field); /**< Prints a field on standard output. */
VEXA_API vexa_status vexaMsgField_PrintFile(const vexaMsgField* field, FILE* file); /**< Prints a field on a stream. */
VEXA_API vexa_status vexaMsgField_PrintToBuffer(const vexaMsgField* field, char* buffer, uint32_t size); /**< Prints a field into a buffer. */

/** @} */

#ifdef __cplusplus
}
#endif

#endif
