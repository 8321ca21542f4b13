// The cipher table: every cipher the library knows by its short, Java and
// OpenSSL names, with a one-line description (the admin shell prints it).
#pragma once

#include <vector>

namespace vex {

struct vexaSSLCipherInfo {
    const char* shortName;
    const char* javaName;
    const char* openSSLName;
    const char* description;
};

// The entry whose short, Java or OpenSSL name equals `name`, or null.
const vexaSSLCipherInfo* _vexaSSLCipherInfo_Get(const char* name);
// The whole table, in its fixed order.
const std::vector<vexaSSLCipherInfo>& _vexaSSLCipherInfo_GetAll();

}  // namespace vex
