// Server URL texts are caller input: any bytes must parse or be refused
// without a crash, and a parsed URL must print and re-parse consistently.
#include "transport/factory.h"
#include "transport/url.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();  // stops at the first NUL, as a C caller's text would

    vex::vexaURL one;
    if (vex::_vexaURL_parse(one, c) == VEXA_OK) {
        if (one.hostPort() == 0 || one.host.empty()) std::abort();
        std::string full;
        if (vex::_vexaURL_getFullURL(one, full) != VEXA_OK) std::abort();
    }

    std::vector<vex::vexaURL> list;
    if (vex::_vexaURL_parseMultiple(c, list) == VEXA_OK) {
        if (list.empty()) std::abort();
        for (const vex::vexaURL& url : list) {
            vex::vexaURL again;
            if (vex::_vexaURL_parse(again, url.text.c_str()) != VEXA_OK) std::abort();
            if (again.host != url.host || again.port != url.port || again.protocol != url.protocol) std::abort();
        }
    }

    vex::vexaCFImpl factory;
    if (factory.setServerURL(c, "fuzz") == VEXA_OK) {
        size_t entries = factory.loadBalancingEntries().size();
        if (entries == 0) std::abort();
        (void)factory.toString();
    }
    return 0;
}
