// The console over HTTPS, with a key and a certificate for 127.0.0.1 made by the test: the client
// checks the certificate, the session cookie is Secure, plain HTTP gets no answer.
#include "tests/web/ConsoleFixture.h"
#include "text/Error.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

using namespace ardentia;
using namespace ardentia::test;

namespace {

// A P-256 key and a self-signed certificate for the address 127.0.0.1, valid for an hour.
void MakeCertificate(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
    // The key is an EC key on P-256; a null key ends the helper through the assertion.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_TRUE(key);
    X509* cert = X509_new();
    // Version value 2 is X.509 v3, which extensions such as subjectAltName require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // notBefore is a minute back, so the certificate is already valid when the handshake checks
    // it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, making it self-signed, so loading this one file as the trust anchor
    // is enough to verify it.
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    // TlsRequest's address check is matched against this IP entry.
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());

    FILE* out = std::fopen(certFile.c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen(keyFile.c_str(), "w");
    // The key is written without a cipher, so it can be loaded with no passphrase.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// One request over TLS that checks the server's certificate against certFile; the answer read to
// the end of the connection. status 0 when the handshake or the check fails.
HttpReply TlsRequest(unsigned short port, const std::filesystem::path& certFile,
                     const std::string& request) {
    HttpReply reply;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // The client trusts only certFile; with SSL_VERIFY_PEER, a server certificate that does not
    // chain to it fails the handshake.
    SSL_CTX_load_verify_locations(context, certFile.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    HttpConnection connection(port);
    SSL* ssl = SSL_new(context);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, connection.fd());
    // If the handshake or the write fails, the reply keeps status 0.
    if (SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        std::string bytes;
        char chunk[16384];
        int got = 0;
        // The reply is read until SSL_read returns 0 or less, which relies on the server closing
        // the connection after its answer.
        while ((got = SSL_read(ssl, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<std::size_t>(got));
        const auto end = bytes.find("\r\n\r\n");
        if (bytes.size() > 12 && end != std::string::npos) {
            // The status comes from the fixed offset 9 in a line like "HTTP/1.1 200 OK".
            reply.status = std::stoi(bytes.substr(9, 3));
            std::size_t at = bytes.find("\r\n") + 2;
            while (at < end) {
                const std::size_t next = bytes.find("\r\n", at);
                const std::string line = bytes.substr(at, next - at);
                std::string field = line.substr(0, line.find(':'));
                for (char& c : field)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // Each value is taken from two characters past the colon, assuming a single space
                // after it.
                reply.headers.emplace_back(field, line.substr(line.find(':') + 2));
                at = next + 2;
            }
            // The body is everything after the header; Content-Length is not consulted.
            reply.body = bytes.substr(end + 4);
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    return reply;
}

// The certificate is written and tls is set before startServer, so the server starts with these
// files.
class ConsoleHttps : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        MakeCertificate(cert(), key());
        tls = web::TlsFiles{cert(), key()};
        startServer();
    }
    std::filesystem::path cert() const { return dir / "cert.pem"; }
    std::filesystem::path key() const { return dir / "key.pem"; }

    std::string text(std::string_view method, std::string_view target,
                     std::vector<std::pair<std::string, std::string>> headers,
                     std::string_view body = {}) {
        // Connection: close makes the server end the connection, which is what lets TlsRequest's
        // read to the end finish.
        headers.emplace_back("Connection", "close");
        return RequestText(method, target, headers, body, host());
    }
};

TEST_F(ConsoleHttps, ServesOverTlsWithASecureCookie) {
    const HttpReply login =
        TlsRequest(port, cert(),
                   text("POST", "/api/v1/login", {{"Origin", "https://" + host()}},
                        R"({"name":"viewer","password":"correct horse 42"})"));
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string cookie = login.header("set-cookie").value_or("");
    // Over TLS the session cookie carries the Secure attribute.
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
    EXPECT_EQ(login.header("content-security-policy"),
              "default-src 'self'; object-src 'none'; frame-ancestors 'none'; form-action 'self'");

    const HttpReply session = TlsRequest(
        port, cert(),
        text("GET", "/api/v1/session", {{"Cookie", cookie.substr(0, cookie.find(';'))}}));
    EXPECT_EQ(session.status, 200) << session.body;
    EXPECT_EQ(Json(session)["name"], "viewer");

    // The page's origin is the https one.
    EXPECT_EQ(TlsRequest(port, cert(),
                         text("GET", "/api/v1/sites",
                              {{"Origin", "http://" + host()},
                               {"Authorization", "Bearer " + tokens[web::Role::Viewer]}}))
                  .status,
              403);
}

TEST_F(ConsoleHttps, PlainHttpGetsNoAnswerAndAStrangerCertificateFailsTheCheck) {
    HttpConnection plain(port);
    plain.send(RequestText("GET", "/api/v1/session", {}, {}, host()));
    // Status 0 here means no HTTP answer arrived before the connection ended or 12 s passed.
    const HttpReply reply = plain.read(std::chrono::seconds(12));
    EXPECT_EQ(reply.status, 0);

    TempDir other;
    // This certificate comes from another key, so trusting it alone cannot verify the server's
    // certificate and the handshake fails.
    MakeCertificate(other / "cert.pem", other / "key.pem");
    EXPECT_EQ(TlsRequest(port, other / "cert.pem", text("GET", "/api/v1/session", {})).status, 0);
}

TEST_F(ConsoleHttps, MissingOrMismatchedFilesAreRefusedBeforeListening) {
    TempDir other;
    MakeCertificate(other / "cert.pem", other / "key.pem");
    const ListenAddress address = *ParseListenAddress("127.0.0.1:0");
    // The three cases are a key from another pair, a certificate file that does not exist, and the
    // certificate given in place of the key. Each is expected to throw from the constructor.
    EXPECT_THROW(web::HttpServer(*console, address, web::TlsFiles{cert(), other / "key.pem"}),
                 Error);
    EXPECT_THROW(web::HttpServer(*console, address, web::TlsFiles{dir / "none.pem", key()}), Error);
    EXPECT_THROW(web::HttpServer(*console, address, web::TlsFiles{cert(), cert()}), Error);
}

} // namespace
