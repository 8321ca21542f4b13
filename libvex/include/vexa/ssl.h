/** @file
 * SSL parameters and the SSL trace switches.
 *
 * @par Life cycle
 * A set of SSL parameters says how an SSL connection checks the server
 * (trusted certificates, host name checks) and how it proves its own identity
 * (client certificate and private key). Make one with vexaSSLParams_Create(),
 * fill it, pass it to vexaConnection_CreateSSL() or a factory
 * (vexaConnectionFactory_SetSSLParams()), and destroy it with
 * vexaSSLParams_Destroy(). Setters copy what they are given; the getters hand
 * out pointers into the parameters, valid while they live.
 *
 * Certificates and keys are given as files or as data in memory, with an
 * encoding: ::VEXA_SSL_ENCODING_AUTO takes it from the file name's extension
 * (.pem, .der, .p7, .p7b, .p8, .p8b, .p12, any case).
 *
 * @par Tracing
 * vexaSSL_SetTrace() shows the certificates loaded and those a server sends;
 * vexaSSL_SetDebugTrace() follows the handshake and the verification. The
 * environment variables VEXA_SSL_TRACE=1 and VEXA_SSL_DEBUG_TRACE=1 turn them
 * on when a link is set up. The lines go to standard error.
 *
 * @par Threading
 * Any thread; do not change a set of parameters while a connection is being
 * made with it.
 */
#ifndef VEXA_SSL_H
#define VEXA_SSL_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Take the encoding from the file name's extension. */
#define VEXA_SSL_ENCODING_AUTO 0x0000
/** PEM (base64 text); combined with the PKCS flags for PKCS#7 or PKCS#8 in PEM. */
#define VEXA_SSL_ENCODING_PEM 0x0001
/** DER (binary). */
#define VEXA_SSL_ENCODING_DER 0x0002
/** BER (binary); combined with the PKCS flags. */
#define VEXA_SSL_ENCODING_BER 0x0004
/** PKCS#7 certificate bundle. */
#define VEXA_SSL_ENCODING_PKCS7 0x0010
/** PKCS#8 private key. */
#define VEXA_SSL_ENCODING_PKCS8 0x0020
/** PKCS#12 file of certificate and key. */
#define VEXA_SSL_ENCODING_PKCS12 0x0040

/** Decides whether the certificate name a server presented is acceptable.
 *
 * Runs on the thread that makes the connection, during the handshake.
 * @param connectedHostName the host the link was made to.
 * @param expectedHostName the name set with vexaSSLParams_SetExpectedHostName(), or null.
 * @param certificateName the common name in the server's certificate.
 * @param closure the pointer given to vexaSSLParams_SetHostNameVerifier().
 * @return ::VEXA_OK to accept; any other value refuses the connection. */
typedef vexa_status (*vexaSSLHostNameVerifier)(const char* connectedHostName, const char* expectedHostName,
                                               const char* certificateName, void* closure);

/** Supplies a private key password.
 * @param buffer where to write the NUL-terminated password.
 * @param size the buffer's size in bytes.
 * @param forWriting whether the key is being written rather than read.
 * @param userData the pointer given to vexaSSLParams_SetUserData().
 * @return ::VEXA_OK when the buffer holds a password. */
typedef vexa_status (*vexaSSLPasswordCallback)(char* buffer, int32_t size, vexa_bool forWriting,
                                               void* userData);

/** Makes an empty set of SSL parameters (the server is verified, host names are checked).
 * @return the new handle, owned by the caller (vexaSSLParams_Destroy()), or 0
 *         when the library cannot be opened or memory runs out. */
VEXA_API vexaSSLParams vexaSSLParams_Create(void);

/** Destroys a set of parameters; connections and factories that use them keep their own reference.
 * @param params the parameters; the handle stops resolving.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle. */
VEXA_API vexa_status vexaSSLParams_Destroy(vexaSSLParams params);

/** @name Certificates and keys
 * The client's identity (its certificate, or a PKCS#12 file with certificate
 * and key), its private key, the certificates trusted to sign the server's
 * certificate, and extra issuer certificates of the identity. Data is copied
 * (size in bytes, above 0); a file is read when a connection is made (a
 * non-empty name is needed). Identity and key replace the earlier ones;
 * trusted and issuer certificates add up. They return ::VEXA_OK, or
 * ::VEXA_INVALID_ARG for a bad handle, null or empty data or name.
 */
/** @{ */
VEXA_API vexa_status vexaSSLParams_SetIdentity(vexaSSLParams params, const void* data, int32_t size,
                                              int32_t encoding); /**< Sets the identity from data. */
VEXA_API vexa_status vexaSSLParams_SetIdentityFile(vexaSSLParams params, const char* fileName, int32_t encoding); /**< Sets the identity from a file. */
VEXA_API vexa_status vexaSSLParams_SetPrivateKey(vexaSSLParams params, const void* data, int32_t size,
                                                int32_t encoding); /**< Sets the private key from data. */
VEXA_API vexa_status vexaSSLParams_SetPrivateKeyFile(vexaSSLParams params, const char* fileName,
                                                    int32_t encoding); /**< Sets the private key from a file. */
VEXA_API vexa_status vexaSSLParams_AddTrustedCert(vexaSSLParams params, const void* data, int32_t size,
                                                 int32_t encoding); /**< Adds trusted certificates from data. */
VEXA_API vexa_status vexaSSLParams_AddTrustedCertFile(vexaSSLParams params, const char* fileName,
                                                     int32_t encoding); /**< Adds trusted certificates from a file. */
VEXA_API vexa_status vexaSSLParams_AddIssuerCert(vexaSSLParams params, const void* data, int32_t size,
                                                int32_t encoding); /**< Adds issuer certificates from data. */
VEXA_API vexa_status vexaSSLParams_AddIssuerCertFile(vexaSSLParams params, const char* fileName,
                                                    int32_t encoding); /**< Adds issuer certificates from a file. */
/** @} */

/** @name Reading back the identity and the key
 * Pointers into the parameters, valid while they live. For a file the data is
 * the file name and the size 0. ::VEXA_NOT_FOUND when not set.
 */
/** @{ */
VEXA_API vexa_status vexaSSLParams_GetIdentity(vexaSSLParams params, const void** data, int32_t* size,
                                              int32_t* encoding); /**< The identity's data, size and encoding. */
VEXA_API vexa_status vexaSSLParams_GetPrivateKey(vexaSSLParams params, const void** data, int32_t* size,
                                                int32_t* encoding); /**< The private key's data, size and encoding. */
/** @} */

/** @name Checks and connection settings
 * Text setters copy a non-empty text and clear the setting for a null or empty
 * one. They return ::VEXA_OK, or ::VEXA_INVALID_ARG for a bad handle.
 */
/** @{ */
VEXA_API vexa_status vexaSSLParams_SetVerifyHost(vexaSSLParams params, vexa_bool verify); /**< Whether the server's certificate is verified against the trusted ones (on by default). */
VEXA_API vexa_status vexaSSLParams_SetVerifyHostName(vexaSSLParams params, vexa_bool verify); /**< Whether the certificate's name is checked against the host name (on by default). */
VEXA_API vexa_status vexaSSLParams_SetExpectedHostName(vexaSSLParams params, const char* hostName); /**< The name the server's certificate must carry, in place of the host name. */
VEXA_API vexa_status vexaSSLParams_SetHostNameVerifier(vexaSSLParams params, vexaSSLHostNameVerifier verifier,
                                                      void* closure); /**< A function of the application that checks the name in place of the library. */
VEXA_API vexa_status vexaSSLParams_SetAuthOnly(vexaSSLParams params, vexa_bool authOnly); /**< Marks the parameters as authenticate-only; the flag is kept with them and shown in their text form. */
VEXA_API vexa_status vexaSSLParams_SetCiphers(vexaSSLParams params, const char* ciphers); /**< The cipher list, in OpenSSL's syntax or the server's names. */
VEXA_API vexa_status vexaSSLParams_SetVendor(vexaSSLParams params, const char* vendor); /**< The SSL vendor's name; kept with the parameters (OpenSSL is the only vendor). */
VEXA_API vexa_status vexaSSLParams_SetPassword(vexaSSLParams params, const char* password); /**< The private key password; wiped when replaced or destroyed. */
/** @} */

/** Renegotiates an SSL link after it has been up for this long.
 * @param params the parameters.
 * @param milliseconds the interval, rounded to seconds; 0 turns it off.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a negative value or 1 to 14 seconds. */
VEXA_API vexa_status vexaSSLParams_SetRenegotiateInterval(vexaSSLParams params, int64_t milliseconds);

/** Renegotiates an SSL link after this many bytes.
 * @param params the parameters.
 * @param bytes the amount; 0 turns it off.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a negative value or 1 to 65535. */
VEXA_API vexa_status vexaSSLParams_SetRenegotiateSize(vexaSSLParams params, int64_t bytes);

/** @name Random seeding
 * Sources of random data for the SSL library: a file, an EGD socket, or bytes
 * (copied). Kept with the parameters; OpenSSL 3 seeds itself, so they are
 * rarely needed. They return ::VEXA_OK or ::VEXA_INVALID_ARG.
 */
/** @{ */
VEXA_API vexa_status vexaSSLParams_SetRandFile(vexaSSLParams params, const char* fileName); /**< A file of random data. */
VEXA_API vexa_status vexaSSLParams_SetRandEGD(vexaSSLParams params, const char* path); /**< The path of an entropy gathering daemon's socket. */
VEXA_API vexa_status vexaSSLParams_SetRandData(vexaSSLParams params, const char* data, int32_t size); /**< Random bytes. */
/** @} */

/** @name Certificate revocation lists
 * Not offered by this library: always ::VEXA_NOT_IMPLEMENTED.
 */
/** @{ */
VEXA_API vexa_status vexaSSLParams_SetCRLPath(vexaSSLParams params, const char* path); /**< Not offered. */
VEXA_API vexa_status vexaSSLParams_SetCRLUpdateInterval(vexaSSLParams params, int64_t seconds); /**< Not offered. */
/** @} */

/** @name Private key password from the application
 * A callback that supplies the password, the pointer handed to it, and whether
 * to prompt at the terminal. They return ::VEXA_OK, or ::VEXA_INVALID_ARG for
 * a bad handle.
 */
/** @{ */
VEXA_API vexa_status vexaSSLParams_SetPasswordCallback(vexaSSLParams params, vexaSSLPasswordCallback callback); /**< Sets the password callback. */
VEXA_API vexa_status vexaSSLParams_SetUserData(vexaSSLParams params, void* userData); /**< Sets the pointer passed to the callback. */
VEXA_API vexa_status vexaSSLParams_GetUserData(vexaSSLParams params, void** userData); /**< The pointer passed to the callback. */
VEXA_API vexa_status vexaSSLParams_SetPasswordPrompt(vexaSSLParams params, vexa_bool prompt); /**< Whether to prompt for the password. */
/** @} */

/** @name SSL trace switches
 * Library-wide: the trace shows the certificates loaded and those a server
 * sends; the debug trace follows the handshake and the verification in detail.
 * Any thread, any time; the setters return ::VEXA_OK.
 */
/** @{ */
VEXA_API vexa_status vexaSSL_SetTrace(vexa_bool trace); /**< Turns the SSL trace on or off. */
VEXA_API vexa_bool vexaSSL_GetTrace(void); /**< Whether the SSL trace is on. */
VEXA_API vexa_status vexaSSL_SetDebugTrace(vexa_bool trace); /**< Turns the SSL debug trace on or off. */
VEXA_API vexa_bool vexaSSL_GetDebugTrace(void); /**< Whether the SSL debug trace is on. */
/** @} */

/** The OpenSSL version the library runs with.
 * @param buffer the caller's buffer.
 * @param size its size in bytes.
 * @return @p buffer holding "major.minor.patch", or the static text
 *         "<insufficient buffer>" when it does not fit. */
VEXA_API const char* vexaSSL_OpenSSLVersion(char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
