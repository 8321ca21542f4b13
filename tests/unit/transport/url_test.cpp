/*
 * Checks the URL parser against tables of accepted and refused texts, then the full-form printer,
 * the comma-separated list parser and the copy helper. A successful parse fills a vexaURL with the
 * text as given, a protocol number, a host, a port in network byte order and a zero address, while
 * a refused parse leaves the target as it was. The tables fix the defaults: a null text stands for
 * the default server URL, a missing port becomes 7222 (7243 for ssl), and a missing host becomes
 * the local host's name. A list parse fills a vector that stays empty if any item is refused.
 */
#include "transport/url.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vex::vexaURL;

// One table row: the input (which may be null), the expected status and, for accepted rows only,
// the protocol number, host and port in host order. Refused rows leave the last three fields
// unused.
struct UrlCase {
    const char* text;
    vexa_status status;
    int32_t protocol;
    const char* host;  // null: the local host's name
    int port;
};

class UrlParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParse, ParsesOrRefuses) {
    const UrlCase& c = GetParam();
    vexaURL url;
    // The marker text shows that a refused parse leaves the target object unchanged.
    url.text = "untouched";
    ASSERT_EQ(vex::_vexaURL_parse(url, c.text), c.status) << (c.text ? c.text : "(null)");
    if (c.status != VEXA_OK) {
        EXPECT_EQ(url.text, "untouched");
        return;
    }
    // A null input is stored as the default server URL text, not as an empty string.
    EXPECT_EQ(url.text, c.text ? c.text : vex::kDefaultServerURL);
    EXPECT_EQ(url.protocol, c.protocol);
    EXPECT_EQ(url.host, c.host ? std::string(c.host) : vex::_vexa_localHostName());
    EXPECT_EQ(url.hostPort(), c.port);
    // hostPort() gives the port in host order, while the field holds the htons value. For example,
    // 7300 is 0x1C84, so on a little-endian host the raw field reads 0x841C.
    EXPECT_EQ(url.port, htons(static_cast<uint16_t>(c.port))) << "port is kept in network byte order";
    // Parsing never fills the address; it stays zero.
    EXPECT_EQ(url.address, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        UrlCase{nullptr, VEXA_OK, 1, "localhost", 7222},
        UrlCase{"tcp://server:7300", VEXA_OK, 1, "server", 7300},
        UrlCase{"TCP://Server:7300", VEXA_OK, 1, "Server", 7300},
        UrlCase{"tCp://server", VEXA_OK, 1, "server", 7222},
        UrlCase{"ssl://server", VEXA_OK, 2, "server", 7243},
        UrlCase{"SSL://10.1.2.3:7244", VEXA_OK, 2, "10.1.2.3", 7244},
        UrlCase{"tcp2://server:1", VEXA_OK, 12, "server", 1},
        UrlCase{"tcp2://server", VEXA_OK, 12, "server", 7222},
        UrlCase{"http://proxyhost:8080", VEXA_OK, 3, "proxyhost", 8080},
        UrlCase{"https://proxyhost", VEXA_OK, 4, "proxyhost", 7222},
        UrlCase{"HTTPS://proxyhost:443", VEXA_OK, 4, "proxyhost", 443},
        UrlCase{"kavjmsnaming://names:7222", VEXA_OK, 10, "names", 7222},
        UrlCase{"server", VEXA_OK, 1, "server", 7222},
        UrlCase{"7300", VEXA_OK, 1, nullptr, 7300},
        UrlCase{"ssl://7300", VEXA_OK, 2, nullptr, 7300},
        UrlCase{"10.0.0.1", VEXA_OK, 1, "10.0.0.1", 7222},
        UrlCase{"10.0.0.1:65535", VEXA_OK, 1, "10.0.0.1", 65535},
        UrlCase{"tcp://", VEXA_OK, 1, nullptr, 7222},
        UrlCase{"ssl://", VEXA_OK, 2, nullptr, 7243},
        UrlCase{"", VEXA_OK, 1, nullptr, 7222},
        UrlCase{"0", VEXA_OK, 1, "0", 7222},
        UrlCase{"tcp://:7222", VEXA_INVALID_HOSTNAME, 0, "", 0},
        UrlCase{":7222", VEXA_INVALID_HOSTNAME, 0, "", 0},
        UrlCase{"tcp://server:", VEXA_INVALID_PORT, 0, "", 0},
        UrlCase{"tcp://server:0", VEXA_INVALID_PORT, 0, "", 0},
        UrlCase{"tcp://server:65536", VEXA_INVALID_PORT, 0, "", 0},
        UrlCase{"tcp://server:99999999999999999999999", VEXA_INVALID_PORT, 0, "", 0},
        UrlCase{"tcp://server:-1", VEXA_INVALID_PORT, 0, "", 0},
        UrlCase{"tcp://server:port", VEXA_INVALID_PORT, 0, "", 0},
        UrlCase{"65536", VEXA_INVALID_PORT, 0, "", 0},
        UrlCase{"ftp://server:21", VEXA_INVALID_PROTOCOL, 0, "", 0},
        UrlCase{"server://x", VEXA_INVALID_PROTOCOL, 0, "", 0}));

TEST(UrlParse, SchemeWithoutSlashesIsAHostName) {
    // No "://" at all: a TCP URL whose host is the text before the ':'.
    vexaURL url;
    // Without "://" the text before the first ':' is the host ("tcp"), so "/server:7222" is read
    // as the port and refused.
    EXPECT_EQ(vex::_vexaURL_parse(url, "tcp:/server:7222"), VEXA_INVALID_PORT);
    EXPECT_EQ(vex::_vexaURL_parse(url, "myhost:7400"), VEXA_OK);
    EXPECT_EQ(url.host, "myhost");
    EXPECT_EQ(url.hostPort(), 7400);
}

// A 5000-character host shows there is no fixed cap on host length, either in parsing or in the
// full form.
TEST(UrlParse, VeryLongHostIsKeptWhole) {
    std::string host(5000, 'h');
    std::string text = "ssl://" + host + ":7243";
    vexaURL url;
    ASSERT_EQ(vex::_vexaURL_parse(url, text.c_str()), VEXA_OK);
    EXPECT_EQ(url.host, host);
    std::string full;
    ASSERT_EQ(vex::_vexaURL_getFullURL(url, full), VEXA_OK);
    EXPECT_EQ(full, "SSL://" + host + ":7243");
}

// The full form writes each scheme name in upper case except kavjmsnaming, which stays lower case.
TEST(UrlFullForm, UsesUpperCaseProtocolNames) {
    struct {
        const char* text;
        const char* full;
    } cases[] = {
        {"tcp://a:1", "TCP://a:1"},       {"ssl://b:2", "SSL://b:2"},   {"http://c:3", "HTTP://c:3"},
        {"https://d:4", "HTTPS://d:4"},   {"tcp2://e:5", "TCP2://e:5"}, {"kavjmsnaming://f:6", "kavjmsnaming://f:6"},
    };
    for (const auto& c : cases) {
        vexaURL url;
        ASSERT_EQ(vex::_vexaURL_parse(url, c.text), VEXA_OK);
        std::string full;
        ASSERT_EQ(vex::_vexaURL_getFullURL(url, full), VEXA_OK);
        EXPECT_EQ(full, c.full);
    }
    // Protocol 7 is not in the printer's table, so getFullURL refuses it.
    vexaURL bad;
    bad.protocol = 7;
    std::string full = "kept";
    EXPECT_EQ(vex::_vexaURL_getFullURL(bad, full), VEXA_INVALID_PROTOCOL);
}

struct ListCase {
    const char* text;
    vexa_status status;
    std::vector<std::string> urls;  // texts as kept
};

class UrlList : public ::testing::TestWithParam<ListCase> {};

// Items are split at commas and trimmed of spaces and tabs, and empty items are skipped. A list
// with nothing left is refused as VEXA_INVALID_NAME. Any bad item fails the whole list with that
// item's own status, and the vector stays empty even when earlier items parsed.
TEST_P(UrlList, SplitsTrimsAndSkipsEmptyItems) {
    const ListCase& c = GetParam();
    std::vector<vexaURL> urls;
    ASSERT_EQ(vex::_vexaURL_parseMultiple(c.text, urls), c.status) << (c.text ? c.text : "(null)");
    if (c.status != VEXA_OK) {
        EXPECT_TRUE(urls.empty());
        return;
    }
    ASSERT_EQ(urls.size(), c.urls.size());
    for (size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(urls[i].text, c.urls[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlList,
    ::testing::Values(
        ListCase{nullptr, VEXA_OK, {"tcp://localhost:7222"}},
        ListCase{"tcp://a:7222", VEXA_OK, {"tcp://a:7222"}},
        ListCase{"  tcp://a:7222 ,, \t tcp://b:7223  ", VEXA_OK, {"tcp://a:7222", "tcp://b:7223"}},
        ListCase{"tcp://a:1,ssl://b:2,7300", VEXA_OK, {"tcp://a:1", "ssl://b:2", "7300"}},
        ListCase{",tcp://a,", VEXA_OK, {"tcp://a"}},
        ListCase{",,,", VEXA_INVALID_NAME, {}},
        ListCase{"", VEXA_INVALID_NAME, {}},
        ListCase{"   ", VEXA_INVALID_NAME, {}},
        ListCase{"tcp://a:1,tcp://b:0,tcp://c:3", VEXA_INVALID_PORT, {}},
        ListCase{"tcp://a:1,bogus://b", VEXA_INVALID_PROTOCOL, {}},
        ListCase{"tcp://a:1, :7222", VEXA_INVALID_HOSTNAME, {}}));

TEST(UrlList, LongListIsParsedWhole) {
    // A list longer than any fixed buffer: its last URL must not be cut into
    // a different, still valid URL.
    std::string text;
    // Each item is 31 to 33 characters, so the 200 items plus the last URL come to about 6,500
    // characters.
    for (int i = 0; i < 200; ++i) text += "tcp://server" + std::to_string(i) + ".example.com:7222,";
    text += "tcp://last.example.com:7299";
    std::vector<vexaURL> urls;
    ASSERT_EQ(vex::_vexaURL_parseMultiple(text.c_str(), urls), VEXA_OK);
    ASSERT_EQ(urls.size(), 201u);
    // Checking the last host and port shows the final URL arrived whole, not cut at some buffer
    // size.
    EXPECT_EQ(urls.back().host, "last.example.com");
    EXPECT_EQ(urls.back().hostPort(), 7299);
}

TEST(UrlClone, CopiesEveryField) {
    vexaURL url;
    ASSERT_EQ(vex::_vexaURL_parse(url, "ssl://host:7243"), VEXA_OK);
    // The address is set by hand because parsing leaves it zero, so only then does the clone's
    // copy of it get tested.
    url.address = 0x7f000001;
    vexaURL copy = vex::_vexaURL_clone(url);
    EXPECT_EQ(copy.text, url.text);
    EXPECT_EQ(copy.protocol, url.protocol);
    EXPECT_EQ(copy.host, url.host);
    EXPECT_EQ(copy.port, url.port);
    EXPECT_EQ(copy.address, url.address);
}

}  // namespace
