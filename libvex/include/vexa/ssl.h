/* SSL parameters and SSL trace switches. */
#ifndef VEXA_SSL_H
#define VEXA_SSL_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encodings of certificate and key data. 0 takes the encoding from the file
 * name's extension: .pem, .der, .p7, .p7b, .p8, .p8b, .p12 (any case). */
#define VEXA_SSL_ENCODING_AUTO 0x0000
#define VEXA_SSL_ENCODING_PEM 0x0001
#define VEXA_SSL_ENCODING_DER 0x0002
#define VEXA_SSL_ENCODING_BER 0x0004
#define VEXA_SSL_ENCODING_PKCS7 0x0010
#define VEXA_SSL_ENCODING_PKCS8 0x0020
#define VEXA_SSL_ENCODING_PKCS12 0x0040

/* Decides whether the certificate name a host presented is acceptable for the
 * connected host; a non-zero result refuses the connection. */
typedef vexa_status (*vexaSSLHostNameVerifier)(const char* connectedHostName, const char* expectedHostName,
                                               const char* certificateName, void* closure);

/* Supplies a private key password into `buffer`; stored with the parameters. */
typedef vexa_status (*vexaSSLPasswordCallback)(char* buffer, int32_t size, vexa_bool forWriting,
                                               void* userData);

/* Returns the new handle, or 0 when the library cannot be opened or memory runs out. */
VEXA_API vexaSSLParams vexaSSLParams_Create(void);
VEXA_API vexa_status vexaSSLParams_Destroy(vexaSSLParams params);

VEXA_API vexa_status vexaSSLParams_SetIdentity(vexaSSLParams params, const void* data, int32_t size, int32_t encoding);
VEXA_API vexa_status vexaSSLParams_SetIdentityFile(vexaSSLParams params, const char* fileName, int32_t encoding);
VEXA_API vexa_status vexaSSLParams_SetPrivateKey(vexaSSLParams params, const void* data, int32_t size, int32_t encoding);
VEXA_API vexa_status vexaSSLParams_SetPrivateKeyFile(vexaSSLParams params, const char* fileName, int32_t encoding);
VEXA_API vexa_status vexaSSLParams_AddTrustedCert(vexaSSLParams params, const void* data, int32_t size, int32_t encoding);
VEXA_API vexa_status vexaSSLParams_AddTrustedCertFile(vexaSSLParams params, const char* fileName, int32_t encoding);
VEXA_API vexa_status vexaSSLParams_AddIssuerCert(vexaSSLParams params, const void* data, int32_t size, int32_t encoding);
VEXA_API vexa_status vexaSSLParams_AddIssuerCertFile(vexaSSLParams params, const char* fileName, int32_t encoding);

/* Getters hand out pointers into the parameters, valid while they live. For a
 * file the data is the file name and the size 0. VEXA_NOT_FOUND when not set. */
VEXA_API vexa_status vexaSSLParams_GetIdentity(vexaSSLParams params, const void** data, int32_t* size, int32_t* encoding);
VEXA_API vexa_status vexaSSLParams_GetPrivateKey(vexaSSLParams params, const void** data, int32_t* size, int32_t* encoding);

VEXA_API vexa_status vexaSSLParams_SetVerifyHost(vexaSSLParams params, vexa_bool verify);
VEXA_API vexa_status vexaSSLParams_SetVerifyHostName(vexaSSLParams params, vexa_bool verify);
VEXA_API vexa_status vexaSSLParams_SetExpectedHostName(vexaSSLParams params, const char* hostName);
VEXA_API vexa_status vexaSSLParams_SetHostNameVerifier(vexaSSLParams params, vexaSSLHostNameVerifier verifier,
                                              void* closure);
VEXA_API vexa_status vexaSSLParams_SetAuthOnly(vexaSSLParams params, vexa_bool authOnly);
VEXA_API vexa_status vexaSSLParams_SetCiphers(vexaSSLParams params, const char* ciphers);
VEXA_API vexa_status vexaSSLParams_SetVendor(vexaSSLParams params, const char* vendor);
VEXA_API vexa_status vexaSSLParams_SetPassword(vexaSSLParams params, const char* password);

/* Interval in milliseconds, rounded to seconds: 0 turns the limit off, 1 to 14
 * seconds or a negative value are refused with VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaSSLParams_SetRenegotiateInterval(vexaSSLParams params, int64_t milliseconds);
/* Bytes: 0 turns the limit off, 1 to 65535 or a negative value are refused. */
VEXA_API vexa_status vexaSSLParams_SetRenegotiateSize(vexaSSLParams params, int64_t bytes);

VEXA_API vexa_status vexaSSLParams_SetRandFile(vexaSSLParams params, const char* fileName);
VEXA_API vexa_status vexaSSLParams_SetRandEGD(vexaSSLParams params, const char* path);
VEXA_API vexa_status vexaSSLParams_SetRandData(vexaSSLParams params, const char* data, int32_t size);

/* Always VEXA_NOT_IMPLEMENTED. */
VEXA_API vexa_status vexaSSLParams_SetCRLPath(vexaSSLParams params, const char* path);
VEXA_API vexa_status vexaSSLParams_SetCRLUpdateInterval(vexaSSLParams params, int64_t seconds);

VEXA_API vexa_status vexaSSLParams_SetPasswordCallback(vexaSSLParams params, vexaSSLPasswordCallback callback);
VEXA_API vexa_status vexaSSLParams_SetUserData(vexaSSLParams params, void* userData);
VEXA_API vexa_status vexaSSLParams_GetUserData(vexaSSLParams params, void** userData);
VEXA_API vexa_status vexaSSLParams_SetPasswordPrompt(vexaSSLParams params, vexa_bool prompt);

/* Library-wide switches: trace shows loaded certificates and those a host
 * sends; debug trace follows the handshake and verification in detail. */
VEXA_API vexa_status vexaSSL_SetTrace(vexa_bool trace);
VEXA_API vexa_bool vexaSSL_GetTrace(void);
VEXA_API vexa_status vexaSSL_SetDebugTrace(vexa_bool trace);
VEXA_API vexa_bool vexaSSL_GetDebugTrace(void);

/* The OpenSSL version as "major.minor.patch" in `buffer`; returns `buffer`,
 * or the text "<insufficient buffer>" when it does not fit. */
VEXA_API const char* vexaSSL_OpenSSLVersion(char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
