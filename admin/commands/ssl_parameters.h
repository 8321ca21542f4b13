// The SSL parameter list that connection factories and routes share: reading
// one name=value word into a request, and the lines that show it.
#pragma once

#include "commands/request_fields.h"

#include "vexa/msg.h"

enum class SslTarget { Factory, Route };

// Adds the field of one SSL parameter word to `request`. 0, or a status after
// printing why it was refused (nothing more may be sent then).
int admin_read_ssl_parameter(RequestFields& fields, vexaMsg request, SslTarget target, const char* name,
                             const char* value, bool removing);

// The SSL lines of show factory and show route, each with the label format
// "%-28s = %s\n", from the fields of `object`.
void admin_print_ssl_lines(vexaMsg object);
