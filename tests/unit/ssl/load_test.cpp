/*
 * Unit tests for the SSL loading layer: how a file name selects an encoding, how files are read,
 * and how certificates, certificate lists, private keys and revocation lists load from a file or
 * from memory. Further tests cover how connection data is assembled from SSL parameters. The
 * SSLLoad fixture builds one test PKI per suite with testcerts::makePki and shares it through the
 * static pki, so each fixture test reads the same generated files and compares results with the
 * certificates held in memory. Failure cases check the returned status, that the output stays
 * empty and, where asserted, that the OpenSSL error queue is left clear. The last tests cover
 * cipher-list translation and how queued OpenSSL errors become statuses.
 */
#include "ssl/load.h"
#include "test_certs.h"
#include "vexa/internal/trace.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using testcerts::Pki;
using vex::SSLHolder;

class SSLLoad : public ::testing::Test {
protected:
    // The PKI is built once for the whole suite, not per test, because generating keys and writing
    // every file is slow; tests must only read these files, apart from RevocationLists, which adds
    // its own.
    static void SetUpTestSuite() { pki = testcerts::makePki(); }
    // Frees the certificates and keys and deletes the generated directory, so no test after the
    // suite can use pki.
    static void TearDownTestSuite() { testcerts::freePki(pki); }

    // An encoding of 0 leaves the choice to the file name's extension; BadCertificateSources shows
    // that "adir" fails on encoding with 0 but reaches the file check when an encoding is given.
    static SSLHolder file(const std::string& name, int32_t encoding = 0) {
        SSLHolder h;
        h.fileName = pki.path(name);
        h.encoding = encoding;
        return h;
    }
    // An in-memory holder has no name to take an encoding from, so one must be passed;
    // memory("client.pem", 0) is expected to fail with VEXA_INVALID_ENCODING.
    static SSLHolder memory(const std::string& name, int32_t encoding) {
        SSLHolder h;
        std::string bytes = testcerts::readFile(pki.path(name));
        h.data.assign(bytes.begin(), bytes.end());
        h.encoding = encoding;
        return h;
    }
    // Checks the pointer first, so a failed load compares as false instead of passing null to
    // X509_cmp.
    static bool sameCert(const vex::X509Ptr& x, X509* expected) { return x && X509_cmp(x.get(), expected) == 0; }

    static Pki pki;
};
// Defined out of class because a static data member declared in the class needs one definition.
Pki SSLLoad::pki;

// The expected results show that only the last extension counts ("archive.tar.p12" matches,
// "a.pem.bak" does not), that case is ignored ("a.PEM" equals "a.pem"), and that a dot inside a
// directory name, a trailing dot, an over-long extension or an unlisted one such as .crt all give
// 0.
TEST(SSLEncoding, ComesFromTheExtension) {
    struct {
        const char* name;
        int32_t encoding;
    } cases[] = {
        {"a.pem", 0x1},  {"a.PEM", 0x1},    {"a.der", 0x2},     {"a.p7", 0x11},       {"a.P7B", 0x14},
        {"a.p8", 0x21},  {"a.p8b", 0x22},   {"a.p12", 0x40},    {"a.crt", 0},         {"noext", 0},
        {"a.pem.bak", 0}, {"dir.pem/file", 0}, {"a.", 0},       {"a.pemxxxxxxxxxxxxxxxx", 0},
        {"archive.tar.p12", 0x40},
    };
    // The file name is streamed after a failure, so a broken case names itself.
    for (const auto& c : cases) EXPECT_EQ(vex::_vexaSSL_EncodingFromFileName(c.name), c.encoding) << c.name;
    // A null name is accepted and yields 0 rather than failing.
    EXPECT_EQ(vex::_vexaSSL_EncodingFromFileName(nullptr), 0);
}

// Each bad kind of file maps to its own status: a null name is an argument error, a missing file
// or a directory is an invalid file, and an existing but empty file is an I/O failure.
TEST_F(SSLLoad, ReadFileReportsEachKindOfBadFile) {
    vex::SecretBytes bytes;
    size_t size = 0;
    EXPECT_EQ(vex::_vexaSSL_ReadFile(nullptr, bytes, size), VEXA_INVALID_ARG);
    EXPECT_EQ(vex::_vexaSSL_ReadFile(pki.path("missing.pem").c_str(), bytes, size), VEXA_INVALID_FILE);
    EXPECT_EQ(vex::_vexaSSL_ReadFile(pki.path("adir").c_str(), bytes, size), VEXA_INVALID_FILE);
    EXPECT_EQ(vex::_vexaSSL_ReadFile(pki.path("empty.pem").c_str(), bytes, size), VEXA_IO_FAILED);
    ASSERT_EQ(vex::_vexaSSL_ReadFile(pki.path("client.der").c_str(), bytes, size), VEXA_OK);
    std::string expected = testcerts::readFile(pki.path("client.der"));
    ASSERT_EQ(size, expected.size());
    // The buffer holds one byte more than the reported size, and that byte is zero, so the
    // contents can also be used as a terminated string; for a DER file of n bytes, size is n and
    // bytes.size() is n + 1.
    ASSERT_EQ(bytes.size(), size + 1);
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), size), 0);
    EXPECT_EQ(bytes[size], 0);
}

// Each file is loaded twice, once by name with the encoding from its extension and once from
// memory with the encoding in the table, and both results must equal the client certificate.
TEST_F(SSLLoad, CertificateInEveryEncodingFromFileAndMemory) {
    struct {
        const char* name;
        int32_t encoding;  // for the in-memory copy
        const char* password;
    } cases[] = {
        {"client.pem", 0x1, nullptr},
        {"client.der", 0x2, nullptr},
        {"identity.pem", 0x1, nullptr},
        {"identity.p12", 0x40, "secret"},
        {"identity-nopass.p12", 0x40, nullptr},
    };
    for (const auto& c : cases) {
        vex::X509Ptr fromFile, fromMemory;
        // identity.pem holds the client certificate, then the CA certificate, then the key, so
        // this also shows that the first certificate in the file is the one loaded.
        EXPECT_EQ(vex::_vexaSSL_LoadCertificate(file(c.name), c.password, fromFile), VEXA_OK) << c.name;
        EXPECT_TRUE(sameCert(fromFile, pki.cert)) << c.name;
        // identity-nopass.p12 was written with an empty password, and a null password is expected
        // to open it.
        EXPECT_EQ(vex::_vexaSSL_LoadCertificate(memory(c.name, c.encoding), c.password, fromMemory), VEXA_OK)
            << c.name;
        EXPECT_TRUE(sameCert(fromMemory, pki.cert)) << c.name;
    }
}

TEST_F(SSLLoad, CertificateOutsideItsValidityStillLoads) {
    // Validity is checked when a link verifies the peer, not when loading.
    vex::X509Ptr later, earlier;
    EXPECT_EQ(vex::_vexaSSL_LoadCertificate(file("notyet.pem"), nullptr, later), VEXA_OK);
    EXPECT_EQ(testcerts::commonName(later.get()), "later");
    EXPECT_EQ(vex::_vexaSSL_LoadCertificate(file("expired.pem"), nullptr, earlier), VEXA_OK);
    EXPECT_EQ(testcerts::commonName(earlier.get()), "earlier");
}

TEST_F(SSLLoad, BadCertificateSources) {
    struct {
        SSLHolder holder;
        vexa_status status;
    } cases[] = {
        {file("missing.pem"), VEXA_INVALID_FILE},
        {file("adir"), VEXA_INVALID_ENCODING},
        {file("adir", 0x1), VEXA_INVALID_FILE},
        {file("empty.pem"), VEXA_IO_FAILED},
        {file("truncated.pem"), VEXA_INVALID_CERT_DATA},
        {file("client.crt"), VEXA_INVALID_ENCODING},
        {file("chain.p7"), VEXA_INVALID_ENCODING},
        {file("key.p8"), VEXA_INVALID_ENCODING},
        {file("key.pem"), VEXA_INVALID_CERT_DATA},
        {memory("client.pem", 0), VEXA_INVALID_ENCODING},
        {memory("client.pem", 0x2), VEXA_INVALID_CERT_DATA},
    };
    for (const auto& c : cases) {
        vex::X509Ptr x;
        EXPECT_EQ(vex::_vexaSSL_LoadCertificate(c.holder, nullptr, x), c.status) << c.holder.fileName;
        EXPECT_FALSE(x);
        // A load that fails must not leave entries in the thread's OpenSSL error queue, or later
        // OpenSSL calls on the thread would see stale errors.
        EXPECT_EQ(ERR_peek_error(), 0u) << "the OpenSSL error queue is left empty";
    }
    vex::X509Ptr x;
    // For these three only failure is required; the exact status is not fixed.
    EXPECT_NE(vex::_vexaSSL_LoadCertificate(file("truncated.der"), nullptr, x), VEXA_OK);
    EXPECT_NE(vex::_vexaSSL_LoadCertificate(file("identity.p12"), "wrong", x), VEXA_OK);
    EXPECT_NE(vex::_vexaSSL_LoadCertificate(file("identity.p12"), nullptr, x), VEXA_OK);
}

TEST_F(SSLLoad, CertificateListsKeepTheirOrder) {
    // Each file holds the client certificate followed by the CA certificate, written as
    // concatenated PEM, concatenated DER, a PEM PKCS#7 bag and a DER PKCS#7 bag.
    for (const char* name : {"chain.pem", "chain.der", "chain.p7", "chain.p7b"}) {
        vex::X509List list;
        ASSERT_EQ(vex::_vexaSSL_LoadCertificateList(file(name), nullptr, list), VEXA_OK) << name;
        ASSERT_EQ(list.size(), 2u) << name;
        EXPECT_TRUE(sameCert(list[0], pki.cert)) << name;
        EXPECT_TRUE(sameCert(list[1], pki.ca)) << name;
        vex::X509List rest;
        // With the last argument true the first certificate is skipped, leaving only the CA
        // certificate from a two-entry file.
        ASSERT_EQ(vex::_vexaSSL_LoadCertificateList(file(name), nullptr, rest, true), VEXA_OK) << name;
        ASSERT_EQ(rest.size(), 1u) << name;
        EXPECT_TRUE(sameCert(rest[0], pki.ca)) << name;
    }
    vex::X509List authorities;
    // From a PKCS#12 file the list holds only the authority certificates stored beside the
    // identity, not the identity itself.
    ASSERT_EQ(vex::_vexaSSL_LoadCertificateList(file("identity.p12"), "secret", authorities), VEXA_OK);
    ASSERT_EQ(authorities.size(), 1u);
    EXPECT_TRUE(sameCert(authorities[0], pki.ca));
}

TEST_F(SSLLoad, BadCertificateLists) {
    struct {
        SSLHolder holder;
        vexa_status status;
    } cases[] = {
        {file("nocerts.p7"), VEXA_INVALID_CERT},
        {file("truncated.pem"), VEXA_INVALID_CERT_DATA},
        {file("key.pem"), VEXA_INVALID_CERT_DATA},
        {file("key.p8"), VEXA_INVALID_ENCODING},
        {file("empty.pem"), VEXA_IO_FAILED},
        {file("adir", 0x1), VEXA_INVALID_FILE},
    };
    for (const auto& c : cases) {
        vex::X509List list;
        EXPECT_EQ(vex::_vexaSSL_LoadCertificateList(c.holder, nullptr, list), c.status) << c.holder.fileName;
        EXPECT_TRUE(list.empty());
    }
    vex::X509List list;
    EXPECT_NE(vex::_vexaSSL_LoadCertificateList(file("truncated.der"), nullptr, list), VEXA_OK);
}

TEST_F(SSLLoad, PrivateKeyInEveryEncoding) {
    struct {
        SSLHolder holder;
        const char* password;
    } cases[] = {
        {file("key.pem"), nullptr},
        {file("key-enc.pem"), "secret"},
        {file("key.der"), nullptr},
        {file("key.p8"), "secret"},
        {file("key.p8b"), "secret"},
        {file("key-plain.p8"), nullptr},
        {file("identity.pem"), nullptr},
        {file("identity.p12"), "secret"},
        {file("identity-nopass.p12"), nullptr},
        {memory("key-enc.pem", 0x1), "secret"},
        {memory("key.der", 0x2), nullptr},
        {memory("key.p8b", 0x22), "secret"},
        {memory("identity.p12", 0x40), "secret"},
    };
    for (const auto& c : cases) {
        vex::EVPKeyPtr key;
        ASSERT_EQ(vex::_vexaSSL_LoadPrivateKey(c.holder, c.password, key), VEXA_OK) << c.holder.fileName;
        // X509_check_private_key returns 1 only when the key matches the client certificate's
        // public key, which proves the right key came out of each container.
        EXPECT_EQ(X509_check_private_key(pki.cert, key.get()), 1) << c.holder.fileName;
    }
}

// Either of two statuses is accepted for a wrong password or unusable data, but the key must stay
// null and the error queue empty; the trailing checks fix the exact status for a PKCS#7 bag, an
// unknown extension, an empty file and a missing file.
TEST_F(SSLLoad, PrivateKeyWithWrongPasswordOrBadData) {
    struct {
        SSLHolder holder;
        const char* password;
    } cases[] = {
        {file("key-enc.pem"), "wrong"}, {file("key-enc.pem"), nullptr}, {file("key.p8"), "wrong"},
        {file("key.p8b"), "wrong"},     {file("identity.p12"), "wrong"}, {file("client.pem"), nullptr},
        {file("truncated.der", 0x2), nullptr},
    };
    for (const auto& c : cases) {
        vex::EVPKeyPtr key;
        vexa_status status = vex::_vexaSSL_LoadPrivateKey(c.holder, c.password, key);
        EXPECT_TRUE(status == VEXA_INVALID_PRIVATE_KEY || status == VEXA_INVALID_CERT_DATA)
            << c.holder.fileName << " gave " << status;
        EXPECT_FALSE(key);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    vex::EVPKeyPtr key;
    EXPECT_EQ(vex::_vexaSSL_LoadPrivateKey(file("chain.p7"), nullptr, key), VEXA_INVALID_PRIVATE_KEY);
    EXPECT_EQ(vex::_vexaSSL_LoadPrivateKey(file("client.crt"), nullptr, key), VEXA_INVALID_ENCODING);
    EXPECT_EQ(vex::_vexaSSL_LoadPrivateKey(file("empty.pem"), nullptr, key), VEXA_IO_FAILED);
    EXPECT_EQ(vex::_vexaSSL_LoadPrivateKey(file("missing.pem"), nullptr, key), VEXA_INVALID_FILE);
}

// The CRL is built here, signed with the CA key, and written twice into one PEM file and once into
// a DER file.
TEST_F(SSLLoad, RevocationLists) {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(pki.ca));
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    // set1 stores a copy of the time, so the temporary is freed right after.
    X509_CRL_set1_lastUpdate(crl, now);
    ASN1_TIME_free(now);
    ASSERT_GT(X509_CRL_sign(crl, pki.caKey, EVP_sha256()), 0);
    BIO* pem = BIO_new_file(pki.path("list.pem").c_str(), "wb");
    PEM_write_bio_X509_CRL(pem, crl);
    PEM_write_bio_X509_CRL(pem, crl);
    BIO_free(pem);
    BIO* der = BIO_new_file(pki.path("list.der").c_str(), "wb");
    i2d_X509_CRL_bio(der, crl);
    BIO_free(der);
    X509_CRL_free(crl);

    std::vector<vex::X509CRLPtr> lists;
    ASSERT_EQ(vex::_vexaSSL_LoadCRLs(file("list.pem"), lists), VEXA_OK);
    EXPECT_EQ(lists.size(), 2u);
    // The loader appends to the vector instead of replacing it: two lists from the PEM file plus
    // one from the DER file gives 3.
    ASSERT_EQ(vex::_vexaSSL_LoadCRLs(file("list.der"), lists), VEXA_OK);
    EXPECT_EQ(lists.size(), 3u);
    std::vector<vex::X509CRLPtr> none;
    // A PEM file holding a certificate but no CRL fails on its data, a PKCS#7 bag fails on its
    // encoding, and the output vector stays empty.
    EXPECT_EQ(vex::_vexaSSL_LoadCRLs(file("client.pem"), none), VEXA_INVALID_CERT_DATA);
    EXPECT_EQ(vex::_vexaSSL_LoadCRLs(file("chain.p7"), none), VEXA_INVALID_ENCODING);
    EXPECT_TRUE(none.empty());
}

// Trusted holders keep the order they were added across files of different encodings; from
// identity.pem the first certificate becomes the identity, the key is found after the
// certificates, and the following certificate becomes the issuer list.
TEST_F(SSLLoad, ConnDataFromPEMIdentityTakesFollowingCertificatesAsIssuers) {
    vex::SSLParams params;
    ASSERT_EQ(params.addHolderFile(params.trusted, pki.path("ca.pem").c_str(), 0, "t"), VEXA_OK);
    ASSERT_EQ(params.addHolderFile(params.trusted, pki.path("client.der").c_str(), 0, "t"), VEXA_OK);
    ASSERT_EQ(params.setHolderFile(params.identity, pki.path("identity.pem").c_str(), 0, "t"), VEXA_OK);
    params.ciphers = "RC4-SHA:+103:-all";
    params.expectedHostName = "server.example";
    std::unique_ptr<vex::vexaSSLConnData> data;
    ASSERT_EQ(vex::_vexaSSL_CreateConnData(data, &params, ""), VEXA_OK);
    ASSERT_EQ(data->trusted.size(), 2u);
    EXPECT_TRUE(sameCert(data->trusted[0], pki.ca));
    EXPECT_TRUE(sameCert(data->trusted[1], pki.cert));
    EXPECT_TRUE(sameCert(data->identity, pki.cert));
    ASSERT_TRUE(data->privateKey);
    ASSERT_EQ(data->issuers.size(), 1u);
    EXPECT_TRUE(sameCert(data->issuers[0], pki.ca));
    // The cipher setting is stored in translated OpenSSL syntax, the same result that
    // TranslatesToOpenSSLSyntax expects for this list.
    EXPECT_EQ(data->ciphers, "RC4-SHA:+DES-CBC-SHA:-ALL");
    EXPECT_EQ(data->expectedHostName, "server.example");
}

TEST_F(SSLLoad, ConnDataFromPKCS12UsesItsAuthoritiesUnlessIssuersAreGiven) {
    vex::SSLParams params;
    ASSERT_EQ(params.setHolderFile(params.identity, pki.path("identity.p12").c_str(), 0, "t"), VEXA_OK);
    std::unique_ptr<vex::vexaSSLConnData> data;
    // The third argument is the password; "secret" opens identity.p12.
    ASSERT_EQ(vex::_vexaSSL_CreateConnData(data, &params, "secret"), VEXA_OK);
    EXPECT_TRUE(sameCert(data->identity, pki.cert));
    ASSERT_EQ(data->issuers.size(), 1u);
    EXPECT_TRUE(sameCert(data->issuers[0], pki.ca));

    // Once issuers are given explicitly they replace the CA certificates from the PKCS#12 file, so
    // the single issuer is now the client certificate.
    ASSERT_EQ(params.addHolderFile(params.issuers, pki.path("client.pem").c_str(), 0, "t"), VEXA_OK);
    // Building into the same pointer again replaces the earlier connection data.
    ASSERT_EQ(vex::_vexaSSL_CreateConnData(data, &params, "secret"), VEXA_OK);
    ASSERT_EQ(data->issuers.size(), 1u);
    EXPECT_TRUE(sameCert(data->issuers[0], pki.cert));
}

// The password opens the encrypted PKCS#8 key file, while the identity comes from a DER file that
// holds one certificate, so no issuers are found.
TEST_F(SSLLoad, ConnDataWithSeparateKeyFileAndPassword) {
    vex::SSLParams params;
    ASSERT_EQ(params.setHolderFile(params.identity, pki.path("client.der").c_str(), 0, "t"), VEXA_OK);
    ASSERT_EQ(params.setHolderFile(params.privateKey, pki.path("key.p8").c_str(), 0, "t"), VEXA_OK);
    std::unique_ptr<vex::vexaSSLConnData> data;
    ASSERT_EQ(vex::_vexaSSL_CreateConnData(data, &params, "secret"), VEXA_OK);
    EXPECT_EQ(X509_check_private_key(data->identity.get(), data->privateKey.get()), 1);
    EXPECT_TRUE(data->issuers.empty());

    std::unique_ptr<vex::vexaSSLConnData> none;
    EXPECT_NE(vex::_vexaSSL_CreateConnData(none, &params, "wrong"), VEXA_OK);
    EXPECT_NE(vex::_vexaSSL_CreateConnData(none, &params, nullptr), VEXA_OK);
    // A wrong or null password fails, and the output stays null after either failure.
    EXPECT_FALSE(none);
}

TEST_F(SSLLoad, ConnDataStopsAtTheFirstBadFile) {
    vex::SSLParams params;
    ASSERT_EQ(params.addHolderFile(params.trusted, pki.path("ca.pem").c_str(), 0, "t"), VEXA_OK);
    // The explicit encoding makes the directory fail as a file and not on its name; the good
    // ca.pem before it does not rescue the result, and no connection data is handed back.
    ASSERT_EQ(params.addHolderFile(params.trusted, pki.path("adir").c_str(), 1, "t"), VEXA_OK);
    std::unique_ptr<vex::vexaSSLConnData> data;
    EXPECT_EQ(vex::_vexaSSL_CreateConnData(data, &params, nullptr), VEXA_INVALID_FILE);
    EXPECT_FALSE(data);

    vex::SSLParams badCiphers;
    badCiphers.ciphers = "a:b";
    // Cipher text that fails to translate also stops the build, with the same status the
    // translator returns.
    EXPECT_EQ(vex::_vexaSSL_CreateConnData(data, &badCiphers, nullptr), VEXA_INVALID_FIELD);
}

// The log target receives SSL trace output; the same failing build runs with the switch off and
// then on, and the message must appear exactly once.
TEST_F(SSLLoad, LoadFailuresAreTracedWhileTheSwitchIsOn) {
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(vex::_vexTrace_AddLogTarget("ssl-test-log", log, vex::VEXA_TRACE_SSL), VEXA_OK);
    vex::SSLParams params;
    ASSERT_EQ(params.addHolderFile(params.trusted, pki.path("missing.pem").c_str(), 0, "t"), VEXA_OK);
    std::unique_ptr<vex::vexaSSLConnData> data;
    EXPECT_EQ(vex::_vexaSSL_CreateConnData(data, &params, nullptr), VEXA_INVALID_FILE);  // switch off: silent
    vex::_vexaSSL_setTrace(true);
    EXPECT_EQ(vex::_vexaSSL_CreateConnData(data, &params, nullptr), VEXA_INVALID_FILE);
    vex::_vexaSSL_setTrace(false);
    vex::_vexTrace_RemoveLogTarget("ssl-test-log");
    // The temporary file is read back from its start after the target is removed, so nothing more
    // can be written to it.
    std::rewind(log);
    std::string text;
    char chunk[512];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, log)) text.append(chunk, n);
    std::fclose(log);
    std::string line = "Unable to load trusted certificate from file '" + pki.path("missing.pem") + "'";
    size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    // Searching again from just after the first hit proves there is no second copy from the call
    // made while the switch was off.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "traced once, only while on:\n" << text;
}

TEST(SSLConnData, AbsentParametersActAsFreshDefaults) {
    // An SSL URL reached without any parameters: host verification stays on
    // and nothing is trusted, so the handshake refuses the server later.
    std::unique_ptr<vex::vexaSSLConnData> data;
    // Null parameters and a null password still succeed and produce connection data with default
    // settings.
    ASSERT_EQ(vex::_vexaSSL_CreateConnData(data, nullptr, nullptr), VEXA_OK);
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->verifyHostOff);
    EXPECT_FALSE(data->verifyHostNameOff);
    EXPECT_TRUE(data->trusted.empty());
    EXPECT_FALSE(data->identity);
    EXPECT_TRUE(data->ciphers.empty());
}

// Lower-case keywords are upper-cased ("-all" becomes "-ALL"), '>' becomes '+', '<' is dropped, an
// unknown name after '+' is dropped, and names the info table knows are replaced by OpenSSL names;
// an unknown plain name or an empty entry between two colons fails the whole list.
TEST(SSLCiphers, TranslatesToOpenSSLSyntax) {
    struct {
        const char* list;
        vexa_status status;
        const char* result;
    } cases[] = {
        {"RC4-SHA:+103:-all", VEXA_OK, "RC4-SHA:+DES-CBC-SHA:-ALL"},
        {">AES128-SHA", VEXA_OK, "+AES128-SHA"},
        {"<AES128-SHA", VEXA_OK, "AES128-SHA"},
        {"!SSL_RSA_WITH_NULL_MD5:TLS_RSA_WITH_AES_256_CBC_SHA", VEXA_OK, "!NULL-MD5:AES256-SHA"},
        {"ALL:+x:ECDHE-RSA-AES128-GCM-SHA256", VEXA_OK, "ALL:ECDHE-RSA-AES128-GCM-SHA256"},
        {"", VEXA_OK, ""},
        {"a:b", VEXA_INVALID_FIELD, ""},
        {"AES128-SHA::AES256-SHA", VEXA_INVALID_FIELD, ""},
    };
    for (const auto& c : cases) {
        // Starting from "stale" shows that a successful call overwrites the output instead of
        // appending to it.
        std::string out = "stale";
        EXPECT_EQ(vex::_vexaSSLCipher_SpecToOpenSSL(c.list, out), c.status) << c.list;
        if (c.status == VEXA_OK) {
            EXPECT_EQ(out, c.result) << c.list;
        }
    }
    std::string longList;
    // Sixty copies of one known name translate, while a hundred copies of a longer name are
    // refused, so long input is not accepted without limit.
    for (int i = 0; i < 60; ++i) longList += "TLS_RSA_WITH_AES_256_CBC_SHA:";
    longList += "AES256-SHA";
    std::string out;
    EXPECT_EQ(vex::_vexaSSLCipher_SpecToOpenSSL(longList.c_str(), out), VEXA_OK);
    longList.clear();
    for (int i = 0; i < 100; ++i) longList += "SSL_DHE_DSS_EXPORT_WITH_DES_40_CBC_SHA:";
    longList += "AES256-SHA";
    EXPECT_EQ(vex::_vexaSSLCipher_SpecToOpenSSL(longList.c_str(), out), VEXA_INVALID_FIELD);
    // The info table has 21 entries, and a lookup works by full name or by an identifier such as
    // "102"; an unknown key gives null.
    EXPECT_EQ(vex::_vexaSSLCipherInfo_GetAll().size(), 21u);
    ASSERT_NE(vex::_vexaSSLCipherInfo_Get("SSL_RSA_WITH_RC4_128_SHA"), nullptr);
    EXPECT_STREQ(vex::_vexaSSLCipherInfo_Get("102")->openSSLName, "RC4-SHA");
    EXPECT_EQ(vex::_vexaSSLCipherInfo_Get("nope"), nullptr);
}

// For each case one error with the given library and reason is queued, followed by an SSL error;
// the mapping must come from the first, and the queue must be empty afterwards. In the ASN1 case
// the expected status is the one passed in as the first argument.
TEST(SSLErrors, MapByLibraryAndReason) {
    struct {
        int lib;
        int reason;
        vexa_status status;
    } cases[] = {
        {ERR_LIB_NONE, ERR_R_PASSED_NULL_PARAMETER, VEXA_INVALID_ARG},
        {ERR_LIB_NONE, 5, VEXA_NO_MEMORY},
        {ERR_LIB_EVP, 1, VEXA_ALGORITHM_ERROR},
        {ERR_LIB_BIO, 1, VEXA_ALGORITHM_ERROR},
        {ERR_LIB_PEM, 108, VEXA_INVALID_CERT_DATA},
        {ERR_LIB_X509, 9, VEXA_INVALID_CERT_NOT_YET},
        {ERR_LIB_X509, 11, VEXA_INVALID_CERT_NOT_YET},
        {ERR_LIB_X509, 10, VEXA_INVALID_CERT_EXPIRED},
        {ERR_LIB_X509, 12, VEXA_INVALID_CERT_EXPIRED},
        {ERR_LIB_X509, 17, VEXA_NO_MEMORY},
        {ERR_LIB_X509, 101, VEXA_NOT_PERMITTED},
        {ERR_LIB_X509, 3, VEXA_INVALID_CERT},
        {ERR_LIB_X509V3, 3, VEXA_INVALID_CERT},
        {ERR_LIB_SSL, 3, VEXA_SSL_ERROR},
        {ERR_LIB_RAND, 3, VEXA_SSL_ERROR},
        {ERR_LIB_ASN1, 3, VEXA_INVALID_PRIVATE_KEY},
    };
    for (const auto& c : cases) {
        ERR_raise(c.lib, c.reason);
        ERR_raise(ERR_LIB_SSL, 1);  // only the first queued error counts
        EXPECT_EQ(vex::_vexaOpenSSL_Error(VEXA_INVALID_PRIVATE_KEY, __FILE__, __LINE__), c.status)
            << c.lib << "/" << c.reason;
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    // With an empty queue the status passed in is returned unchanged.
    EXPECT_EQ(vex::_vexaOpenSSL_Error(VEXA_SSL_ERROR, __FILE__, __LINE__), VEXA_SSL_ERROR);
}

}  // namespace
