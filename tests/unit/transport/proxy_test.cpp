// The proxy answer readers and the credentials' base64 form.
#include "transport/proxy.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The reader returns the three-digit code as soon as "HTTP/", a version and three digits have
// arrived, and -1 otherwise. The -1 covers both input that is only incomplete ("HTTP/1.1 20") and
// input that can never match ("SSH-2.0 200"), so the return value alone does not say whether more
// bytes could help. Spaces before the code are skipped ("HTTP/1.1   503" gives 503), and a code
// below 100 or one with a non-digit is refused.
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
    // The length is passed apart from the text, so the reader is given an explicit byte count for
    // each case; streaming c.text names the failing case.
    for (const auto& c : cases) EXPECT_EQ(vex::_vexaLink_ProxyRespCode(c.text, std::strlen(c.text)), c.code) << c.text;
}

// The header block counts as ended only when a blank line follows a header line, written as either
// CRLF CRLF or LF LF. A trailing lone CR after CRLF is not yet an end, and empty input is never
// done.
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

// Padding fills each output to a multiple of four characters: 1 input byte gives 2 characters plus
// "==", 2 bytes give 3 plus "=", and 3 bytes give 4 with no padding. Empty input gives an empty
// string.
TEST(ProxyAnswer, PaddedBase64OfTheCredentials) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}, {"user:", "dXNlcjo="},
    };
    for (const auto& [plain, encoded] : cases)
        EXPECT_EQ(vex::_vexa_BytesToPaddedBase64String(reinterpret_cast<const unsigned char*>(plain), std::strlen(plain)),
                  encoded);
}

// Holds one entry for each wipe reported to the observer, in call order. It is global because the
// observer is a plain function pointer with no context argument.
std::vector<std::pair<size_t, bool>> g_wiped;  // size, all zero

void observeWipe(const void* data, size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    // The bytes are checked at the moment the observer is called; the test later expects every one
    // of them to be zero by then.
    g_wiped.emplace_back(size, std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
}

// The CONNECT request that carries the credentials lives in one buffer of the
// wiping storage: no copy of them goes back to the heap as it was.
TEST(ProxyConnect, CredentialsLiveOnlyInWipedStorage) {
    const std::string user = "aladdin";
    const std::string password(200, 's');
    const std::string credentials = user + ":" + password;
    // The expected header is built with the same base64 helper tested above, so this comparison
    // checks the request layout and not the encoding.
    const std::string expected =
        "CONNECT server.example:7222 HTTP/1.1\r\nHost: server.example:7222\r\nUser-Agent: KAVROVEX/4.4.1\r\n"
        "Proxy-Authorization: Basic " +
        vex::_vexa_BytesToPaddedBase64String(reinterpret_cast<const unsigned char*>(credentials.data()),
                                             credentials.size()) +
        "\r\n\r\n";
    // The first pass gives a user, so the request must carry Proxy-Authorization; the second
    // passes a null user, and that header is left out.
    for (bool withUser : {true, false}) {
        SCOPED_TRACE(withUser);
        int fds[2];
        // fds[0] is the end handed to the connect call; fds[1] plays the proxy, both reading the
        // request and supplying the answer.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
        // The 200 answer is queued before the call, so the connect finds its reply already waiting
        // and no second thread is needed.
        ASSERT_EQ(send(fds[1], answer.data(), answer.size(), 0), static_cast<ssize_t>(answer.size()));
        g_wiped.clear();
        // The observer is installed only around the one call, so wipes done elsewhere are not
        // counted, and it is removed before any assertion can return early.
        vex::_vexaSecure_setWipeObserver(observeWipe);
        vexa_status st = vex::_vexaLink_ProxyConnect(fds[0], "server.example", 7222, withUser ? &user : nullptr,
                                                     password.c_str());
        vex::_vexaSecure_setWipeObserver(nullptr);
        EXPECT_EQ(st, VEXA_OK);
        std::string sent(4096, '\0');
        // A single recv of up to 4096 bytes is expected to take the whole request, which was
        // written before the connect call returned.
        ssize_t n = recv(fds[1], sent.data(), sent.size(), 0);
        ASSERT_GT(n, 0);
        sent.resize(static_cast<size_t>(n));
        close(fds[0]);
        close(fds[1]);
        if (withUser) {
            EXPECT_EQ(sent, expected);
        } else {
            // Without a user the request is the expected text cut just before "Proxy-", with the
            // closing blank line added back after User-Agent.
            EXPECT_EQ(sent, expected.substr(0, expected.find("Proxy-")) + "\r\n");
        }
        // Exactly one wipe per call: the single buffer that held the request. It must be at least
        // as large as what was sent and all zero once wiped.
        ASSERT_EQ(g_wiped.size(), 1u);
        EXPECT_GE(g_wiped[0].first, sent.size());
        EXPECT_TRUE(g_wiped[0].second);
    }
}

}  // namespace
