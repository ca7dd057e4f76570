/*
 * Carries out the console's command-line work: serving the site database over HTTP, and adding,
 * listing, changing and removing users and API tokens in it. Each management command opens the
 * database through OpenDatabase, makes one AccessStore call and prints the result, turning a false
 * result into Error. ServeCommand checks the listen address and TLS settings first. It then
 * prepares the access tables and schema and refuses a non-loopback address while no user exists.
 * Only then does it build a Console and an HttpServer and block until waitForStop returns or
 * SIGINT or SIGTERM arrives. Passwords come from one line of a stream or from the terminal with
 * echo off.
 */
#include "web/ConsoleCommands.h"

#include "store/SiteDatabase.h"
#include "text/Error.h"
#include "web/Console.h"
#include "web/HttpServer.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace ardentia::web {
namespace {

// Opens the site database for the user and token commands; Error naming the file otherwise.
void OpenDatabase(SiteDatabase& database, const std::filesystem::path& file) {
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing filesystem_error.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        throw Error("no site database at " + file.string() +
                    " (make an empty one with: korvane-cli init FILE)");
    try {
        database.open(file);
    } catch (const Error& e) {
        throw Error("cannot open the site database " + file.string() + ": " + e.what());
    }
}

// A recorded time in seconds is shown through ShownTime; no value shows the given text.
std::string Shown(const std::optional<std::int64_t>& seconds, std::string_view none) {
    return seconds ? ShownTime(*seconds) : std::string(none);
}

// SIGINT and SIGTERM held back in every thread, so that the one waiting for them takes them.
class HeldSignals {
public:
    // Signal masks pass to threads created afterwards, so this must run before the server starts
    // its threads; sigwait in this thread then takes both signals.
    HeldSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_before);
    }
    // Puts back the mask that was in force before, whatever it held.
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    void wait() {
        int signal = 0;
        // Which of the two signals arrived is not used; either one stops the server.
        sigwait(&m_set, &signal);
    }

private:
    sigset_t m_set{}, m_before{};
};

// Reads one byte at a time up to a newline, end of file or a read error; a trailing CR is dropped,
// so "abc\r\n" gives "abc".
std::string TerminalLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

void ServeCommand(const ServeOptions& options, std::ostream& out,
                  const std::function<void()>& waitForStop,
                  const std::function<void(unsigned short)>& ready) {
    // The --listen option, when given, replaces the address from the settings.
    const std::string listenText = options.listen.value_or(options.settings.web.listen);
    const auto listen = ParseListenAddress(listenText);
    if (!listen)
        throw Error("cannot listen on \"" + listenText +
                    "\": give an IPv4 address, a bracketed IPv6 address or localhost, then :PORT");
    std::optional<PublicUrl> publicUrl;
    if (!options.settings.web.publicUrl.empty())
        publicUrl = ParsePublicUrl(options.settings.web.publicUrl);
    const WebSettings& web = options.settings.web;
    // Exactly one of the two files set is an error; neither set means plain HTTP.
    if (web.tlsCert.empty() != web.tlsKey.empty())
        throw Error(web.tlsCert.empty()
                        ? "web_tls_key is set but web_tls_cert is not: HTTPS needs both"
                        : "web_tls_cert is set but web_tls_key is not: HTTPS needs both");
    std::optional<TlsFiles> tls;
    if (!web.tlsCert.empty())
        tls = TlsFiles{web.tlsCert, web.tlsKey};

    // The tables the console keeps (users, tokens) and the history and run records it reads are
    // made before the first request.
    std::size_t users = 0;
    {
        // Scoped so this connection is closed before the server opens its own; tables and schema
        // exist before the first request.
        SiteDatabase database;
        OpenDatabase(database, options.database);
        AccessStore access(database);
        access.ensureTables();
        database.ensureUpgradedSchema();
        users = access.userCount();
    }
    // Loopback with no users is allowed and only gets the hint printed further down.
    if (!listen->loopback() && users == 0)
        throw Error("not listening on " + listen->text() +
                    ": other machines could reach it, and no console user exists yet. Add one "
                    "first (korvane-cli user add NAME --role admin), or listen on loopback "
                    "(--listen 127.0.0.1:PORT)");

    std::optional<HeldSignals> held;
    // The signal mask is changed only when no stop callback is given.
    if (!waitForStop)
        held.emplace();

    ConsoleConfig config;
    config.database = options.database;
    config.settings = options.settingsFile;
    config.listen = *listen;
    config.publicUrl = publicUrl;
    config.tls = tls.has_value();
    config.sessionHours = web.sessionHours;
    Console console(config);
    HttpServer server(console, *listen, tls);
    console.setListenPort(server.port());
    server.start();

    ListenAddress shown = *listen;
    // The printed address carries the real port, not the 0 the address may have given.
    shown.port = server.port();
    out << "korvane-cli: serving " << options.database.string() << " at "
        << (tls ? "https://" : "http://") << shown.text() << "/";
    if (publicUrl)
        out << " (public address " << publicUrl->origin() << "/)";
    out << '\n';
    if (users == 0)
        out << "korvane-cli: no console user exists yet; add one with: korvane-cli user add NAME "
               "--role admin\n";
    out.flush();
    // ready runs after the address line is flushed and the server takes connections.
    if (ready)
        ready(server.port());

    if (waitForStop)
        waitForStop();
    else
        held->wait();
    // Reached only after the stop callback returns or a held signal arrives.
    server.stop();
    out << "korvane-cli: stopped\n";
}

void UserAddCommand(const std::filesystem::path& database, const std::string& name, Role role,
                    const std::string& password, std::ostream& out) {
    SiteDatabase db;
    OpenDatabase(db, database);
    AccessStore(db).addUser(name, role, password);
    out << "added user " << name << " (" << RoleName(role) << ")\n";
}

void UserListCommand(const std::filesystem::path& database, std::ostream& out) {
    SiteDatabase db;
    OpenDatabase(db, database);
    out << "name\trole\tcreated\n";
    for (const UserRecord& user : AccessStore(db).users())
        out << user.name << '\t' << RoleName(user.role) << '\t' << ShownTime(user.createdAt)
            << '\n';
}

void UserPasswdCommand(const std::filesystem::path& database, const std::string& name,
                       const std::string& password, std::ostream& out) {
    SiteDatabase db;
    OpenDatabase(db, database);
    // A false result means no user had that name.
    if (!AccessStore(db).setPassword(name, password))
        throw Error("no user named " + name);
    out << "changed the password of " << name << " (its sessions are ended)\n";
}

void UserDeleteCommand(const std::filesystem::path& database, const std::string& name,
                       std::ostream& out) {
    SiteDatabase db;
    OpenDatabase(db, database);
    if (!AccessStore(db).deleteUser(name))
        throw Error("no user named " + name);
    out << "deleted user " << name << '\n';
}

void TokenAddCommand(const std::filesystem::path& database, const std::string& label, Role role,
                     std::optional<int> days, std::ostream& out, std::ostream& err) {
    SiteDatabase db;
    OpenDatabase(db, database);
    const NewToken token = AccessStore(db).addToken(label, role, days);
    // The secret goes alone on out so it can be piped; the description goes to err. Flushing first
    // keeps the secret ahead of that text.
    out << token.secret << '\n';
    out.flush();
    err << "korvane-cli: token " << token.record.id << " (" << label << ", " << RoleName(role)
        << ", " << Shown(token.record.expiresAt, "never expires")
        << (token.record.expiresAt ? " expiry" : "")
        << "); it is shown this once only: keep it now. Send it as: Authorization: Bearer TOKEN\n";
}

void TokenListCommand(const std::filesystem::path& database, std::ostream& out) {
    SiteDatabase db;
    OpenDatabase(db, database);
    out << "id\tlabel\trole\tcreated\tlast used\texpires\n";
    for (const TokenRecord& token : AccessStore(db).tokens())
        out << token.id << '\t' << token.label << '\t' << RoleName(token.role) << '\t'
            << ShownTime(token.createdAt) << '\t' << Shown(token.lastUsedAt, "never") << '\t'
            << Shown(token.expiresAt, "never") << '\n';
}

void TokenRevokeCommand(const std::filesystem::path& database, std::int64_t id, std::ostream& out) {
    SiteDatabase db;
    OpenDatabase(db, database);
    if (!AccessStore(db).revokeToken(id))
        throw Error("no token with id " + std::to_string(id));
    out << "revoked token " << id << '\n';
}

std::string PasswordFromStream(std::istream& in) {
    std::string line;
    // Only the first line is read; an empty line gives an empty password.
    if (!std::getline(in, line))
        throw Error("no password on standard input");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string NewPasswordFromTerminal() {
    // The terminal is opened directly, so prompting works while standard input is redirected.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw Error("no terminal to read the password from; give it with --password-stdin");
    // The destructor runs on every exit, throws included: it puts back the terminal settings only
    // when they were changed, and always closes the descriptor.
    struct Restore {
        int fd;
        termios before{};
        bool set = false;
        ~Restore() {
            if (set)
                ::tcsetattr(fd, TCSAFLUSH, &before);
            ::close(fd);
        }
    } restore{fd};
    // When the attributes cannot be read, the password is still read, with echo on.
    if (::tcgetattr(fd, &restore.before) == 0) {
        termios silent = restore.before;
        silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // ECHONL keeps the newline echoed so the next prompt starts on a fresh line.
        silent.c_lflag |= ECHONL;
        restore.set = ::tcsetattr(fd, TCSAFLUSH, &silent) == 0;
    }
    const auto ask = [fd](std::string_view prompt) {
        [[maybe_unused]] const auto written = ::write(fd, prompt.data(), prompt.size());
        return TerminalLine(fd);
    };
    const std::string first = ask("Password: ");
    const std::string again = ask("Password again: ");
    // A mismatch throws; the terminal is still restored by Restore.
    if (first != again)
        throw Error("the two passwords differ; nothing was changed");
    return first;
}

} // namespace ardentia::web
