/*
 * Builds a throwaway PKI for the SSL tests and writes it to a fresh directory under /tmp in many
 * encodings and containers. A self-signed CA issues a client certificate plus not-yet-valid,
 * expired and server variants, all on one shared key, and a second self-signed CA issues a
 * look-alike server certificate. Keys are written plain and encrypted, and PKCS#7 bags, PKCS#12
 * files, an empty file, truncated copies and a directory are added. Any failed library step throws
 * std::runtime_error through check. freePki releases every object and deletes the directory.
 */
#include "test_certs.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testcerts {
namespace {

// Failures throw instead of returning so that a broken setup stops test setup at once, with the
// failing step named in the message.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

EVP_PKEY* newKey() {
    // Each key is a fresh P-256 EC key, which is fast to generate.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return key;
}

// Validity runs from fromDays to toDays counted from now, so negative values lie in the past. A
// null issuer makes the certificate self-signed: its issuer name is its own subject and it is
// signed with its own key. isCA adds a critical CA:TRUE basic constraint, and altNames is a
// subjectAltName config string such as "DNS:localhost".
X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long fromDays, long toDays,
              bool isCA, const char* altNames = nullptr) {
    X509* x = X509_new();
    check(x != nullptr, "X509_new");
    X509_set_version(x, 2);
    // The static counter gives each certificate made in the process its own serial number, so two
    // certificates from the same CA never share one.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Days become seconds by multiplying by 86400, so -1 means one day before now.
    X509_gmtime_adj(X509_getm_notBefore(x), fromDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(x), toDays * 86400L);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    if (isCA) {
        X509V3_CTX ctx;
        // The context names the issuer, or the certificate itself when self-signed, as the source
        // for the extension.
        X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        check(ext != nullptr, "extension");
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (altNames != nullptr) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altNames);
        check(ext != nullptr, "subjectAltName");
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    check(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return x;
}

// Opens the path for binary writing, lets fn write through the BIO and frees the BIO before
// checking the result, so a failed write still closes the file before the throw that names the
// path.
template <class Fn>
void writeWith(const std::string& path, Fn fn) {
    BIO* bio = BIO_new_file(path.c_str(), "wb");
    check(bio != nullptr, "BIO_new_file");
    bool ok = fn(bio);
    BIO_free(bio);
    check(ok, path.c_str());
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Builds a signed-data PKCS#7 structure carrying only certificates, in the order given; an empty
// vector yields a bag with none.
PKCS7* certBag(const std::vector<X509*>& certs) {
    PKCS7* p7 = PKCS7_new();
    check(p7 && PKCS7_set_type(p7, NID_pkcs7_signed) == 1, "PKCS7 type");
    check(PKCS7_content_new(p7, NID_pkcs7_data) == 1, "PKCS7 content");
    for (X509* x : certs) check(PKCS7_add_certificate(p7, x) == 1, "PKCS7 add");
    return p7;
}

}  // namespace

// Reads the whole file as binary bytes, unchanged.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The buffer starts zeroed, so a certificate without a common name yields an empty string; longer
// names are cut to fit the 256-byte buffer.
std::string commonName(const X509* cert) {
    char buffer[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buffer, sizeof buffer);
    return buffer;
}

Pki makePki() {
    Pki pki;
    // mkdtemp replaces the X characters in place, so the array then holds the created directory's
    // name.
    char pattern[] = "/tmp/vexa-ssl-test-XXXXXX";
    check(mkdtemp(pattern) != nullptr, "mkdtemp");
    pki.dir = pattern;
    pki.caKey = newKey();
    pki.ca = newCert(pki.caKey, "Test CA", nullptr, nullptr, -1, 30, true);
    pki.key = newKey();
    // All leaf certificates share pki.key, so every key file written below pairs with each of
    // them; the normal window is one day back to thirty days ahead.
    pki.cert = newCert(pki.key, "client", pki.ca, pki.caKey, -1, 30, false);
    // Starts one day in the future, so it is not yet valid.
    pki.notYetValid = newCert(pki.key, "later", pki.ca, pki.caKey, 1, 30, false);
    // Ends one day in the past, so it has already expired.
    pki.expired = newCert(pki.key, "earlier", pki.ca, pki.caKey, -30, -1, false);
    pki.server = newCert(pki.key, "localhost", pki.ca, pki.caKey, -1, 30, false);
    pki.serverOther = newCert(pki.key, "other.example", pki.ca, pki.caKey, -1, 30, false);
    pki.rogueKey = newKey();
    pki.rogueCa = newCert(pki.rogueKey, "Rogue CA", nullptr, nullptr, -1, 30, true);
    // Same subject and key as pki.server but issued by the rogue CA, so only the issuer differs.
    pki.serverRogue = newCert(pki.key, "localhost", pki.rogueCa, pki.rogueKey, -1, 30, false);

    // Returns a writer for writeWith that emits one certificate in PEM.
    auto pem = [](X509* x) { return [x](BIO* b) { return PEM_write_bio_X509(b, x) == 1; }; };
    writeWith(pki.path("ca.pem"), pem(pki.ca));
    writeWith(pki.path("client.pem"), pem(pki.cert));
    writeWith(pki.path("client.crt"), pem(pki.cert));
    writeWith(pki.path("notyet.pem"), pem(pki.notYetValid));
    writeWith(pki.path("expired.pem"), pem(pki.expired));
    // The server file carries its CA after the server certificate.
    writeWith(pki.path("server.pem"), [&](BIO* b) {
        return PEM_write_bio_X509(b, pki.server) == 1 && PEM_write_bio_X509(b, pki.ca) == 1;
    });
    writeWith(pki.path("server-other.pem"), pem(pki.serverOther));
    writeWith(pki.path("rogue-ca.pem"), pem(pki.rogueCa));
    writeWith(pki.path("server-rogue.pem"), pem(pki.serverRogue));
    // Server certificates for `key` from the CA that are only written out.
    struct Extra {
        const char* file;
        const char* cn;
        const char* altNames;
        long fromDays, toDays;
    };
    // The remaining certificates differ only in validity and subject alternative names, such as a
    // name given only in the SAN, a CN that is not among the SAN entries, and an IP entry.
    const Extra extras[] = {
        {"server-expired.pem", "localhost", nullptr, -30, -1},
        {"server-notyet.pem", "localhost", nullptr, 1, 30},
        {"server-san.pem", "san.example", "DNS:localhost,DNS:*.wild.test,IP:127.0.0.1", -1, 30},
        {"server-san-cn.pem", "localhost", "DNS:other.example", -1, 30},
        {"server-san-ip.pem", "localhost", "IP:127.0.0.1", -1, 30},
    };
    for (const Extra& e : extras) {
        X509* x = newCert(pki.key, e.cn, pki.ca, pki.caKey, e.fromDays, e.toDays, false, e.altNames);
        writeWith(pki.path(e.file), pem(x));
        // These certificates are not kept in Pki, so each is freed right after it is written.
        X509_free(x);
    }
    writeWith(pki.path("client.der"), [&](BIO* b) { return i2d_X509_bio(b, pki.cert) == 1; });
    writeWith(pki.path("chain.pem"), [&](BIO* b) {
        return PEM_write_bio_X509(b, pki.cert) == 1 && PEM_write_bio_X509(b, pki.ca) == 1;
    });
    // Two DER certificates are written back to back into one file.
    writeWith(pki.path("chain.der"), [&](BIO* b) {
        return i2d_X509_bio(b, pki.cert) == 1 && i2d_X509_bio(b, pki.ca) == 1;
    });
    PKCS7* p7 = certBag({pki.cert, pki.ca});
    writeWith(pki.path("chain.p7"), [&](BIO* b) { return PEM_write_bio_PKCS7(b, p7) == 1; });
    writeWith(pki.path("chain.p7b"), [&](BIO* b) { return i2d_PKCS7_bio(b, p7) == 1; });
    PKCS7_free(p7);
    PKCS7* emptyP7 = certBag({});
    writeWith(pki.path("nocerts.p7"), [&](BIO* b) { return PEM_write_bio_PKCS7(b, emptyP7) == 1; });
    PKCS7_free(emptyP7);

    // A mutable array because the OpenSSL writers take the password through a non-const void
    // pointer.
    char password[] = "secret";
    // The key is written six ways: plain and encrypted traditional PEM, plain DER, encrypted
    // PKCS#8 in PEM and in DER, and unencrypted PKCS#8 PEM.
    writeWith(pki.path("key.pem"), [&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, pki.key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    writeWith(pki.path("key-enc.pem"), [&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, pki.key, EVP_aes_256_cbc(), nullptr, 0, nullptr, password) == 1;
    });
    writeWith(pki.path("key.der"), [&](BIO* b) { return i2d_PrivateKey_bio(b, pki.key) == 1; });
    writeWith(pki.path("key.p8"), [&](BIO* b) {
        return PEM_write_bio_PKCS8PrivateKey(b, pki.key, EVP_aes_256_cbc(), nullptr, 0, nullptr, password) == 1;
    });
    writeWith(pki.path("key.p8b"), [&](BIO* b) {
        return i2d_PKCS8PrivateKey_bio(b, pki.key, EVP_aes_256_cbc(), nullptr, 0, nullptr, password) == 1;
    });
    writeWith(pki.path("key-plain.p8"), [&](BIO* b) {
        return PEM_write_bio_PKCS8PrivateKey(b, pki.key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    // Holds the client certificate, then the CA certificate, then the unencrypted key.
    writeWith(pki.path("identity.pem"), [&](BIO* b) {
        return PEM_write_bio_X509(b, pki.cert) == 1 && PEM_write_bio_X509(b, pki.ca) == 1 &&
               PEM_write_bio_PrivateKey(b, pki.key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });

    STACK_OF(X509)* cas = sk_X509_new_null();
    sk_X509_push(cas, pki.ca);
    // The PKCS#12 file holds the key, the client certificate and the CA as an extra certificate,
    // protected by "secret".
    PKCS12* p12 = PKCS12_create(password, "client", pki.key, pki.cert, cas, 0, 0, 0, 0, 0);
    check(p12 != nullptr, "PKCS12_create");
    writeWith(pki.path("identity.p12"), [&](BIO* b) { return i2d_PKCS12_bio(b, p12) == 1; });
    PKCS12_free(p12);
    // Made with an empty password and no extra certificates.
    p12 = PKCS12_create("", "client", pki.key, pki.cert, nullptr, 0, 0, 0, 0, 0);
    check(p12 != nullptr, "PKCS12_create without password");
    writeWith(pki.path("identity-nopass.p12"), [&](BIO* b) { return i2d_PKCS12_bio(b, p12) == 1; });
    PKCS12_free(p12);
    // Frees only the stack; the CA certificate in it is still owned by pki and freed in freePki.
    sk_X509_free(cas);

    writeText(pki.path("empty.pem"), "");
    std::string pemText = readFile(pki.path("client.pem"));
    // Keeping only the first half of the bytes gives files that start like valid data and then
    // stop.
    writeText(pki.path("truncated.pem"), pemText.substr(0, pemText.size() / 2));
    std::string derText = readFile(pki.path("client.der"));
    writeText(pki.path("truncated.der"), derText.substr(0, derText.size() / 2));
    // A directory with a file-like path, for tests that pass a directory where a file is expected.
    mkdir(pki.path("adir").c_str(), 0700);
    return pki;
}

// Frees each certificate and key made in makePki, removes the directory and its files, and resets
// pki. After the reset the pointers are null and dir is empty, so a second call frees nothing and
// deletes nothing.
void freePki(Pki& pki) {
    for (X509* x : {pki.ca, pki.cert, pki.notYetValid, pki.expired, pki.server, pki.serverOther, pki.rogueCa,
                    pki.serverRogue})
        X509_free(x);
    EVP_PKEY_free(pki.rogueKey);
    EVP_PKEY_free(pki.caKey);
    EVP_PKEY_free(pki.key);
    if (!pki.dir.empty()) std::system(("rm -rf '" + pki.dir + "'").c_str());
    pki = Pki{};
}

}  // namespace testcerts
