/*
 * Holds the SSL settings for the connection in one function-local static. The command-line setters
 * fill it, and admin_ssl_reset replaces it with defaults. The setters that take file names refuse
 * a null or empty name with VEXA_INVALID_ARG and leave the settings unchanged, except for
 * add_trusted.
 */
#include "ssl_options.h"

#include "vexa/status.h"

namespace {

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

SslSettings& admin_ssl_settings() {
  static SslSettings settings;
  return settings;
}

void admin_ssl_reset() { admin_ssl_settings() = SslSettings{}; }

int admin_ssl_add_trusted(const char* file) {
  SslSettings& ssl = admin_ssl_settings();
  // verifyHost is set before the name check, so even a refused empty name turns verification on.
  ssl.verifyHost = true;
  if (empty(file)) return VEXA_INVALID_ARG;
  ssl.trustedFiles.emplace_back(file);
  return VEXA_OK;
}

int admin_ssl_set_identity(const char* file) {
  if (empty(file)) return VEXA_INVALID_ARG;
  admin_ssl_settings().identityFile = file;
  return VEXA_OK;
}

int admin_ssl_add_issuer(const char* file) {
  if (empty(file)) return VEXA_INVALID_ARG;
  admin_ssl_settings().issuerFiles.emplace_back(file);
  return VEXA_OK;
}

int admin_ssl_set_private_key(const char* file) {
  if (empty(file)) return VEXA_INVALID_ARG;
  admin_ssl_settings().privateKeyFile = file;
  return VEXA_OK;
}

int admin_ssl_set_expected_host_name(const char* name) {
  // A null name is stored as an empty string.
  admin_ssl_settings().expectedHostName = name == nullptr ? "" : name;
  return VEXA_OK;
}

void admin_ssl_set_verify_host_name(bool on) { admin_ssl_settings().verifyHostName = on; }
void admin_ssl_set_trace(bool on) { admin_ssl_settings().trace = on; }
void admin_ssl_set_debug_trace(bool on) { admin_ssl_settings().debugTrace = on; }
