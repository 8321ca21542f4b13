/*
 * Holds the one set of SSL parameters the shell hands to its connections, plus a flag that records
 * whether a trusted certificate was added. admin_ssl_create must run before the setters, which all
 * pass the stored handle. Calling it again destroys the old parameters and clears the flag.
 */
#include "server/ssl_options.h"

#include <cctype>
#include <cstdio>

namespace {

vexaSSLParams params = 0;
bool trusted = false;  // a trusted certificate was given: the server's is checked

}  // namespace

int admin_ssl_create() {
  if (params != 0) vexaSSLParams_Destroy(params);
  params = vexaSSLParams_Create();
  trusted = false;
  if (params == 0) return VEXA_NO_MEMORY;
  return vexaSSLParams_SetVerifyHost(params, VEXA_FALSE);
}

vexaSSLParams admin_ssl_params() { return params; }

int admin_ssl_add_trusted(const char* file) {
  // Host verification goes on before the file is read, so it stays on even when adding the file
  // fails; trusted is set only on success.
  vexa_status rc = vexaSSLParams_SetVerifyHost(params, VEXA_TRUE);
  if (rc != VEXA_OK) return rc;
  rc = vexaSSLParams_AddTrustedCertFile(params, file, VEXA_SSL_ENCODING_AUTO);
  if (rc == VEXA_OK) trusted = true;
  return rc;
}

void admin_ssl_warn_unverified(const std::string& url) {
  std::string lower = url;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (trusted || lower.find("ssl://") == std::string::npos) return;
  std::fputs("Warning: server certificate not verified: no -ssl_trusted given\n", stderr);
}

int admin_ssl_set_identity(const char* file) {
  return vexaSSLParams_SetIdentityFile(params, file, VEXA_SSL_ENCODING_AUTO);
}

int admin_ssl_add_issuer(const char* file) {
  return vexaSSLParams_AddIssuerCertFile(params, file, VEXA_SSL_ENCODING_AUTO);
}

int admin_ssl_set_private_key(const char* file) {
  return vexaSSLParams_SetPrivateKeyFile(params, file, VEXA_SSL_ENCODING_AUTO);
}

int admin_ssl_set_expected_host_name(const char* name) {
  return vexaSSLParams_SetExpectedHostName(params, name);
}

void admin_ssl_set_verify_host_name(bool on) {
  vexaSSLParams_SetVerifyHostName(params, on ? VEXA_TRUE : VEXA_FALSE);
}

void admin_ssl_set_trace(bool on) { vexaSSL_SetTrace(on ? VEXA_TRUE : VEXA_FALSE); }

void admin_ssl_set_debug_trace(bool on) { vexaSSL_SetDebugTrace(on ? VEXA_TRUE : VEXA_FALSE); }
