// The proxy answer readers and the credentials' base64 form.
#include "transport/proxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ProxyAnswer, StatusCodeOnceTheStatusLineHasArrived) {
    struct Case {
        const char* text;
        int code;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 Connection established\r\n", 200},
        {"HTTP/1.0 407 Proxy Authentication Required", 407},
        {"HTTP/1.1   503", 503},
        {"HTTP/1.1 20", -1},      // not all three digits yet
        {"HTTP/", -1},
        {"HTTP", -1},
        {"http/1.1 200 ok", -1},  // the protocol name is matched exactly
        {"SSH-2.0 200", -1},
        {"HTTP/1.1 099 odd", -1}, // below 100 is no code
        {"HTTP/1.1 2x0 odd", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(vex::_vexaLink_ProxyRespCode(c.text, std::strlen(c.text)), c.code) << c.text;
}

TEST(ProxyAnswer, HeaderBlockEndsWithABlankLine) {
    const std::pair<const char*, bool> cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true},
        {"HTTP/1.1 200 OK\n\n", true},
        {"HTTP/1.1 200 OK\r\nVia: x\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nVia: x\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r", false},
        {"", false},
    };
    for (const auto& [text, done] : cases)
        EXPECT_EQ(vex::_vexaLink_ProxyHeaderDone(text, std::strlen(text)), done) << text;
}

TEST(ProxyAnswer, PaddedBase64OfTheCredentials) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}, {"user:", "dXNlcjo="},
    };
    for (const auto& [plain, encoded] : cases)
        EXPECT_EQ(vex::_vexa_BytesToPaddedBase64String(reinterpret_cast<const unsigned char*>(plain), std::strlen(plain)),
                  encoded);
}

}  // namespace
