// The SSL settings given on the command line, kept for the connection.
#pragma once

#include <string>
#include <vector>

struct SslSettings {
  bool trace = false;
  bool debugTrace = false;
  bool verifyHost = false;  // a server certificate is accepted unless trusted files are given
  bool verifyHostName = true;
  std::vector<std::string> trustedFiles;
  std::vector<std::string> issuerFiles;
  std::string identityFile;
  std::string privateKeyFile;
  std::string expectedHostName;
};

SslSettings& admin_ssl_settings();

// Start-up state: host verification off.
void admin_ssl_reset();

// Each returns 0 or the library's status; an empty file name is refused.
int admin_ssl_add_trusted(const char* file);
int admin_ssl_set_identity(const char* file);
int admin_ssl_add_issuer(const char* file);
int admin_ssl_set_private_key(const char* file);
int admin_ssl_set_expected_host_name(const char* name);
void admin_ssl_set_verify_host_name(bool on);
void admin_ssl_set_trace(bool on);
void admin_ssl_set_debug_trace(bool on);
