#pragma once
// An SMTP receiver on loopback that speaks enough of RFC 5321 for libcurl's client: EHLO,
// STARTTLS (on the test certificate), AUTH PLAIN, MAIL, RCPT, DATA, RSET, NOOP, QUIT; or TLS from
// the first byte (smtps). It keeps each mail it takes, and can refuse.

#include "tests/notify/LoopbackServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace ardentia::test {

struct SmtpBehaviour {
    std::string certFile, keyFile; // the test certificate; needed for TLS
    bool offerStartTls = true;
    bool implicitTls = false;   // TLS from the start (smtps)
    bool requireTls = true;     // MAIL before STARTTLS is refused
    std::string user, password; // set: AUTH PLAIN is offered (after TLS) and required
    int refuseRecipient = 0;    // set: RCPT is answered with this code
};

struct SmtpMail {
    std::string from;
    std::vector<std::string> to;
    std::string data; // without the ending "." line, dots unstuffed
    bool overTls = false;
    bool authenticated = false;
};

class LoopbackSmtp : public LoopbackServer {
public:
    explicit LoopbackSmtp(SmtpBehaviour behaviour) : m_behaviour(std::move(behaviour)) {
        if (!m_behaviour.certFile.empty()) {
            m_tls = SSL_CTX_new(TLS_server_method());
            if (!m_tls ||
                SSL_CTX_use_certificate_file(m_tls, m_behaviour.certFile.c_str(),
                                             SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_tls, m_behaviour.keyFile.c_str(), SSL_FILETYPE_PEM) !=
                    1)
                throw std::runtime_error("cannot load the test certificate");
        }
        start();
    }
    ~LoopbackSmtp() override {
        stop();
        SSL_CTX_free(m_tls);
    }

    std::string url(const char* scheme = "smtp") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port());
    }
    std::vector<SmtpMail> mails() const {
        const std::lock_guard lock(m_mutex);
        return m_mails;
    }
    // Every command line the receiver got, AUTH lines included.
    std::vector<std::string> commands() const {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }

protected:
    bool converse(int fd) override {
        Session session{fd, nullptr, {}};
        if (m_behaviour.implicitTls && !startTls(session))
            return true;
        send(session, "220 127.0.0.1 ESMTP test receiver\r\n");
        SmtpMail mail;
        bool authenticated = false;
        std::string line;
        while (readLine(session, line)) {
            {
                const std::lock_guard lock(m_mutex);
                m_commands.push_back(line);
            }
            std::string verb = line.substr(0, line.find(' '));
            for (char& c : verb)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const bool tls = session.ssl != nullptr;
            if (verb == "EHLO" || verb == "HELO") {
                std::vector<std::string> lines{"127.0.0.1"};
                if (m_behaviour.offerStartTls && !tls && m_tls)
                    lines.push_back("STARTTLS");
                if (!m_behaviour.user.empty() && (tls || !m_behaviour.requireTls))
                    lines.push_back("AUTH PLAIN");
                lines.push_back("8BITMIME");
                std::string reply;
                for (std::size_t i = 0; i < lines.size(); ++i)
                    reply +=
                        "250" + std::string(i + 1 < lines.size() ? "-" : " ") + lines[i] + "\r\n";
                send(session, reply);
            } else if (verb == "STARTTLS" && m_behaviour.offerStartTls && !tls && m_tls) {
                send(session, "220 2.0.0 Ready to start TLS\r\n");
                if (!startTls(session))
                    return true;
                mail = {};
                authenticated = false;
            } else if (verb == "AUTH") {
                std::string response = line.size() > 11 ? line.substr(11) : std::string();
                if (response.empty()) {
                    send(session, "334 \r\n");
                    if (!readLine(session, response))
                        return true;
                }
                const std::string expected = std::string(1, '\0') + m_behaviour.user +
                                             std::string(1, '\0') + m_behaviour.password;
                authenticated = Base64Decode(response) == expected;
                send(session, authenticated ? "235 2.7.0 Authentication successful\r\n"
                                            : "535 5.7.8 Authentication credentials invalid\r\n");
            } else if (verb == "MAIL") {
                if (m_behaviour.requireTls && !tls)
                    send(session, "530 5.7.0 Must issue a STARTTLS command first\r\n");
                else if (!m_behaviour.user.empty() && !authenticated)
                    send(session, "530 5.7.0 Authentication required\r\n");
                else {
                    mail = {};
                    mail.from = Bracketed(line);
                    send(session, "250 2.1.0 Ok\r\n");
                }
            } else if (verb == "RCPT") {
                if (m_behaviour.refuseRecipient)
                    send(session, std::to_string(m_behaviour.refuseRecipient) +
                                      " 5.1.1 Recipient address rejected\r\n");
                else {
                    mail.to.push_back(Bracketed(line));
                    send(session, "250 2.1.5 Ok\r\n");
                }
            } else if (verb == "DATA") {
                if (mail.to.empty()) {
                    send(session, "554 5.5.1 No valid recipients\r\n");
                    continue;
                }
                send(session, "354 End data with <CR><LF>.<CR><LF>\r\n");
                std::string dataLine;
                while (readLine(session, dataLine) && dataLine != ".")
                    mail.data +=
                        (dataLine.starts_with("..") ? dataLine.substr(1) : dataLine) + "\r\n";
                mail.overTls = tls;
                mail.authenticated = authenticated;
                {
                    const std::lock_guard lock(m_mutex);
                    m_mails.push_back(mail);
                }
                send(session, "250 2.0.0 Ok: queued\r\n");
            } else if (verb == "RSET" || verb == "NOOP") {
                send(session, "250 2.0.0 Ok\r\n");
            } else if (verb == "QUIT") {
                send(session, "221 2.0.0 Bye\r\n");
                break;
            } else {
                send(session, "502 5.5.2 Command not recognized\r\n");
            }
        }
        if (session.ssl) {
            SSL_shutdown(session.ssl);
            SSL_free(session.ssl);
        }
        return true;
    }

private:
    struct Session {
        int fd;
        SSL* ssl;
        std::string pending;
    };

    static std::string Bracketed(const std::string& line) {
        const auto open = line.find('<'), close = line.find('>');
        return open == std::string::npos || close == std::string::npos
                   ? std::string()
                   : line.substr(open + 1, close - open - 1);
    }

    static std::string Base64Decode(const std::string& text) {
        std::string out(text.size(), '\0');
        const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                           reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<int>(text.size()));
        if (length < 0)
            return {};
        out.resize(static_cast<std::size_t>(length));
        // EVP_DecodeBlock counts the padding's bytes too.
        for (std::size_t pad = text.size(); pad > 0 && text[pad - 1] == '='; --pad)
            out.pop_back();
        return out;
    }

    bool startTls(Session& session) {
        session.pending.clear();
        session.ssl = SSL_new(m_tls);
        SSL_set_fd(session.ssl, session.fd);
        if (SSL_accept(session.ssl) != 1) {
            SSL_free(session.ssl);
            session.ssl = nullptr;
            return false;
        }
        return true;
    }

    void send(Session& session, const std::string& text) {
        if (session.ssl)
            SSL_write(session.ssl, text.data(), static_cast<int>(text.size()));
        else [[maybe_unused]]
            const auto sent = ::send(session.fd, text.data(), text.size(), MSG_NOSIGNAL);
    }

    bool readLine(Session& session, std::string& line) {
        for (;;) {
            if (const auto end = session.pending.find("\r\n"); end != std::string::npos) {
                line = session.pending.substr(0, end);
                session.pending.erase(0, end + 2);
                return true;
            }
            if (!(session.ssl && SSL_pending(session.ssl) > 0) && !waitReadable(session.fd))
                return false;
            char buffer[4096];
            const int got = session.ssl
                                ? SSL_read(session.ssl, buffer, sizeof buffer)
                                : static_cast<int>(::read(session.fd, buffer, sizeof buffer));
            if (got <= 0)
                return false;
            session.pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    SmtpBehaviour m_behaviour;
    SSL_CTX* m_tls = nullptr;
    mutable std::mutex m_mutex;
    std::vector<SmtpMail> m_mails;
    std::vector<std::string> m_commands;
};

} // namespace ardentia::test
