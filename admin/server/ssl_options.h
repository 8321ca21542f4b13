// The SSL parameters the command line describes, kept for the connection.
#pragma once

#include "vexa/ssl.h"

#include <string>

// Creates the parameters with host verification off, so that a server
// certificate is accepted unless trusted certificates are given. 0 or the
// library's status.
int admin_ssl_create();

// The parameters handed to every connection (0 before admin_ssl_create).
vexaSSLParams admin_ssl_params();

// Each returns 0 or the library's status (an empty file name is refused).
int admin_ssl_add_trusted(const char* file);
int admin_ssl_set_identity(const char* file);
int admin_ssl_add_issuer(const char* file);
int admin_ssl_set_private_key(const char* file);
int admin_ssl_set_expected_host_name(const char* name);
void admin_ssl_set_verify_host_name(bool on);
void admin_ssl_set_trace(bool on);
void admin_ssl_set_debug_trace(bool on);

// Before a connection to `url`: one warning line on standard error when the
// URL is an SSL one and no trusted certificate was given, since any server
// certificate is then accepted.
void admin_ssl_warn_unverified(const std::string& url);
