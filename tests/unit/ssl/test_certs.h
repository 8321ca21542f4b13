// Certificates and keys made at test time with the OpenSSL API, written into
// a fresh temporary folder in every encoding the loaders accept.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace testcerts {

struct Pki {
    std::string dir;
    EVP_PKEY* caKey = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;        // CN "client", issued by the CA
    X509* notYetValid = nullptr; // valid from tomorrow
    X509* expired = nullptr;     // ended yesterday
    // Server certificates, all for `key`: CN "localhost" and CN "other.example"
    // from the CA, and CN "localhost" from a second CA that nobody trusts.
    X509* server = nullptr;
    X509* serverOther = nullptr;
    EVP_PKEY* rogueKey = nullptr;
    X509* rogueCa = nullptr;
    X509* serverRogue = nullptr;

    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Makes the keys and certificates and writes these files into a new temporary folder:
//   ca.pem client.pem client.der chain.pem (client then CA) chain.der chain.p7 chain.p7b
//   key.pem key-enc.pem (password "secret") key.der key.p8 (encrypted, "secret")
//   key.p8b (encrypted DER, "secret") key-plain.p8 identity.pem (certificate then key)
//   identity.p12 (password "secret", with the CA) identity-nopass.p12 (empty password)
//   notyet.pem expired.pem empty.pem truncated.pem truncated.der client.crt
//   server.pem (server then CA) server-other.pem rogue-ca.pem server-rogue.pem
//   server-expired.pem server-notyet.pem (CN "localhost", outside their validity)
//   server-san.pem (CN "san.example"; DNS localhost and *.wild.test, IP 127.0.0.1)
//   server-san-cn.pem (CN "localhost"; DNS other.example) server-san-ip.pem (CN
//   "localhost"; IP 127.0.0.1), all for `key` from the CA
//   and the folder "adir".
Pki makePki();
void freePki(Pki& pki);

std::string readFile(const std::string& path);
std::string commonName(const X509* cert);

}  // namespace testcerts
