// korvane-cli: the site list and the filing check from the command line, so that a server can
// check its sites from a scheduled job on the same site database as the desktop program.
#include "cli/CheckCommand.h"
#include "cli/CliSupport.h"
#include "cli/ConfigCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/LargePages.h"
#include "cli/LookupCommands.h"
#include "cli/NotifyCommand.h"
#include "cli/SiteCommands.h"
#include "settings/RegistryHost.h"
#include "text/Error.h"
#include "web/ConsoleCommands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <iostream>

using namespace ardentia;
using namespace ardentia::cli;

namespace {

// The prefix of every error and warning line and of the version text.
constexpr const char* kProgram = "korvane-cli";

// The size of a file the command reads; 0 when it cannot be told (the command then says why).
std::uintmax_t FileSize(const std::filesystem::path& file) {
    // The error_code overload does not throw, so a missing or unreadable file gives 0.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// The message and the usage text of the command the parser got to.
int usageError(const CLI::App& app, const std::string& message) {
    // Status 2 sets usage mistakes apart from failures, which return 1. The top-level help follows
    // the message.
    std::cerr << kProgram << ": " << message << "\n\n" << app.help();
    return 2;
}

} // namespace

// Declares the options and subcommands, parses, loads the settings for the commands that use them,
// fills every flag not given from the settings, then runs exactly one command. The exit status is
// 0 on success, 1 for an error, 2 for a usage mistake, or the status check or notify returns.
int main(int argc, char** argv) {
    // Display widths of the table; the texts themselves are converted explicitly.
    std::setlocale(LC_CTYPE, "C.UTF-8");

    // The user's settings give the defaults of the flags; only the commands that use a setting
    // read the file (after parsing), so that the others work whatever state it is in.
    const std::filesystem::path settingsFile = UserSettingsFile();
    GlobalOptions options;
    // Left empty when not given, which later selects the file beside the program.
    std::string db, ipdb;

    CLI::App app{"Checks a list of web sites against the web-site filing registry, on the site "
                 "database of the desktop program.",
                 kProgram};
    // Exactly one subcommand per run. None, or two, is a parse error.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(kProgram) + " " + ARDENTIA_VERSION,
                         "print the program's version and exit");
    app.add_option("--db", db, "site database (default: SiteDB.dll beside the program)")
        ->type_name("FILE");
    app.add_option("--ipdb", ipdb, "IP location data file (default: QQWry.Dat beside the program)")
        ->type_name("FILE");
    app.add_option("--registry", options.registry,
                   "filing registry host (default: the setting registry_host)")
        ->type_name("HOST[:PORT]")
        ->check([](const std::string& value) {
            return IsRegistryHost(value) ? std::string()
                                         : "not a host name or address with an optional :PORT";
        });

    // These variables are shared by several subcommands, which is possible because only one
    // subcommand runs. file serves init, import and export, id serves edit and delete, and
    // addresses serves domain and ip.
    std::string file;
    bool json = false;
    std::string name, address;
    std::int64_t id = 0;
    std::optional<std::string> newName, newAddress;
    std::vector<std::string> addresses;

    auto* init =
        app.add_subcommand("init", "make an empty site database at FILE (never replaces a file)");
    init->add_option("FILE", file, "the new database file")->required();

    auto* list = app.add_subcommand("list", "print every site in id order");
    list->add_flag("--json", json, "one JSON object a site, with all thirteen columns");

    auto* add = app.add_subcommand("add", "add a site and print its id");
    add->add_option("NAME", name, "name of the site")->required();
    add->add_option("ADDRESS", address, "address of the site")->required();

    auto* edit = app.add_subcommand("edit", "change the name or address of a site");
    edit->add_option("ID", id, "id of the site")->required();
    // optional, so a missing --name can be told from an empty one, and EditCommand changes only
    // what was given.
    edit->add_option("--name", newName, "new name")->type_name("NAME");
    edit->add_option("--address", newAddress, "new address")->type_name("ADDRESS");

    auto* remove = app.add_subcommand("delete", "delete a site");
    remove->add_option("ID", id, "id of the site")->required();

    bool skipExisting = false;
    auto* import = app.add_subcommand(
        "import", "add the sites of a list file (.txt one a line in GBK, .csv, .xlsx or .xls); "
                  "print how many");
    import->add_option("FILE", file, "the list file")->required();
    import->add_flag("--skip-existing", skipExisting,
                     "leave out sites already in the list or earlier in the file");

    auto* exportCmd = app.add_subcommand(
        "export", "write the site list as an Excel file, .xlsx or .xls by FILE's extension");
    exportCmd->add_option("FILE", file, "the .xlsx or .xls file to write (replaced when it exists)")
        ->required();

    bool domainJson = false;
    auto* domain = app.add_subcommand(
        "domain", "print the query domain of each address (an empty line where there is none)");
    domain
        ->add_option("ADDRESS", addresses,
                     "site addresses; - reads them from standard input, one a line")
        ->required();
    domain->add_flag("--json", domainJson,
                     "one JSON object an address: address, host, domain (null when there is "
                     "none) and, without a domain, error");

    auto* ip =
        app.add_subcommand("ip", "look addresses up in the IP location data file (JSON lines)");
    ip->add_option("ADDRESS", addresses,
                   "dotted IPv4 addresses; - reads them from standard input, one a line")
        ->required();

    CheckOptions checkOptions;
    std::int64_t delayMs = 0;
    auto* check =
        app.add_subcommand("check", "check every site against the filing registry and summarise");
    check->add_flag("--json", checkOptions.json,
                    "one JSON object a site as it is stored, the summary last");
    check->add_flag("--resume", checkOptions.resume,
                    "continue the last run that did not complete (the whole list when none)");
    // Range 0 to 600000 ms, so a pause of at most ten minutes.
    check->add_option("--delay", delayMs, "pause between two registry queries (default: delay_ms)")
        ->type_name("MS")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{600000}));
    check->add_flag("--fail-on-change", checkOptions.failOnChange,
                    "exit with status 3 when any filing changed (after storing everything)");
    // 1 and the 3 below hold only while parsing. Unless the flag was given, they are replaced from
    // the settings after parsing.
    int parallel = 1;
    check->add_option("--parallel", parallel,
                      "registry queries in flight at once, 1 to " + std::to_string(kMaxParallel) +
                          " (default: parallel)")
        ->type_name("N")
        ->check(CLI::Range(1, kMaxParallel));
    int ratePerMin = 0;
    check->add_option("--rate", ratePerMin,
                      "the most registry queries started in any minute, 0: no cap (default: "
                      "rate_per_min)")
        ->type_name("N")
        ->check(CLI::Range(0, kMaxRatePerMin));
    int timeoutSeconds = 3;
    check->add_option("--timeout", timeoutSeconds,
                      "seconds a registry query waits for data before it fails, 1 to " +
                          std::to_string(kMaxQueryTimeoutSeconds) + " (default: query_timeout_s)")
        ->type_name("S")
        ->check(CLI::Range(1, kMaxQueryTimeoutSeconds));
    std::string proxy;
    check->add_option("--proxy", proxy,
                      "proxy for the registry queries: http://, https://, socks5:// or "
                      "socks5h:// address, or env (default: proxy)")
        ->type_name("URL")
        ->check([](const std::string& text) {
            return IsProxySetting(text) ? std::string()
                                        : "not a proxy address (http://, https://, socks5://, "
                                          "socks5h://) or env";
        });
    // The footer is shown only in this subcommand's help.
    check->footer("SIGINT or SIGTERM stops the run: with one query at a time the query in flight "
                  "is dropped and its site asked again by --resume; with --parallel above 1 the "
                  "queries in flight finish and are stored, and nothing new starts. The summary "
                  "is printed and the exit status is 130 or 143. A second SIGINT ends the "
                  "program at once. With --parallel above 1, --delay is the least gap between "
                  "two query starts.");

    std::optional<std::string> configKey, configValue;
    auto* config = app.add_subcommand(
        "config", "print the settings (one key=value a line), print the value of KEY, or set it");
    std::string knownKeys;
    // The joined key names go into the validator's message, so an unknown key lists every known
    // one.
    for (const std::string_view key : kSettingKeys)
        knownKeys += (knownKeys.empty() ? "" : ", ") + std::string(key);
    config->add_option("KEY", configKey, "one of the settings below")
        ->check([knownKeys](const std::string& key) {
            return IsSettingKey(key) ? std::string() : "unknown setting (known: " + knownKeys + ")";
        });
    // Without KEY every setting is printed. With KEY alone its value is printed, and with both KEY
    // and VALUE the setting is set.
    config->add_option("VALUE", configValue,
                       "the new value, checked as the settings dialog does; - reads it from the "
                       "first line of standard input (for a secret)");
    // Built at run time, so the defaults, the upper bounds and the settings file path shown come
    // from the same constants the code checks against.
    config->footer(
        "Settings, shared with the desktop program's settings dialog:\n"
        "  registry_host   HOST[:PORT] of the filing registry (default: " +
        DefaultUserSettings().registryHost +
        ")\n"
        "  delay_ms        pause between two registry queries, 0 to " +
        std::to_string(kMaxDelayMs) +
        " ms (default: 0)\n"
        "  schedule_hours  the desktop program re-checks the list every so many hours, 1 to " +
        std::to_string(kMaxScheduleHours) +
        "; 0: never (default)\n"
        "  give_up_minutes a check ends, given up, after queries failed in a row for so many "
        "minutes, 0 to " +
        std::to_string(kMaxGiveUpMinutes) +
        "; 0: never (default: 15)\n"
        "  parallel        the most registry queries in flight at once, 1 to " +
        std::to_string(kMaxParallel) +
        " (default: 1)\n"
        "  rate_per_min    the most registry queries started in any 60 s, 0 to " +
        std::to_string(kMaxRatePerMin) +
        "; 0: no cap (default)\n"
        "  proxy           the registry queries' proxy: http://, https://, socks5:// or "
        "socks5h://[USER:PASSWORD@]HOST[:PORT]; env: the one http_proxy (or all_proxy) names, "
        "minus no_proxy; nothing: none (default)\n"
        "  query_timeout_s the registry query's read time-out, 1 to " +
        std::to_string(kMaxQueryTimeoutSeconds) +
        " s (default: 3)\n"
        "  history_keep_days  after each run, streaks of equal results that ended more than so "
        "many days ago are deleted (a site's latest result and every change are kept), 0 to " +
        std::to_string(kMaxHistoryKeepDays) +
        "; 0: for ever (default)\n"
        "  notify_on       when to send an alert after a run: changes (a filing changed; "
        "default), problems (that, or the run went wrong) or always\n"
        "  notify_webhook  http(s) address that takes the run as a JSON POST\n"
        "  notify_dingtalk, notify_dingtalk_secret  DingTalk group robot address, signing key\n"
        "  notify_wecom    WeCom group robot address\n"
        "  notify_feishu, notify_feishu_secret  Feishu group robot address, signing key\n"
        "  notify_email    mail recipients, comma-separated, through smtp_url\n"
        "  smtp_url        smtp://HOST:PORT (STARTTLS required) or smtps://HOST:PORT\n"
        "  smtp_tls        required (default) or none (a plain connection, for a local relay)\n"
        "  smtp_user, smtp_password, smtp_from  the SMTP login and the sender's address\n"
        "Secrets show as (set), passwords in addresses as ***; a file holding one is made readable by its owner only.\n"
        "Settings file: " +
        settingsFile.string() + "\n(the flags of a command override the settings)");

    bool notifyTest = false;
    std::vector<std::string> notifyChannels;
    auto* notify = app.add_subcommand("notify", "send a test alert to the notification channels");
    // required makes "notify" without --test a usage error.
    notify->add_flag("--test", notifyTest, "send the test message and report each channel's result")
        ->required();
    notify->add_option("CHANNEL", notifyChannels,
                       "webhook, dingtalk, wecom, feishu or email (default: every one that is set)")
        ->check(CLI::IsMember({"webhook", "dingtalk", "wecom", "feishu", "email"}));
    notify->footer("Exit status 0 only when every channel took the message.");

    std::optional<std::int64_t> historyId;
    bool historyChanges = false, historyJson = false;
    auto* history = app.add_subcommand(
        "history", "print the stored check results, oldest first (one site's, or all); equal "
                   "results in a row are one line");
    // Optional, so an empty value means the history of every site.
    history->add_option("ID", historyId, "id of the site");
    history->add_flag("--changes", historyChanges, "only the results that changed a filing");
    history->add_flag("--json", historyJson,
                      "one JSON object a row: id, checked_at (the first result's time), "
                      "last_checked_at, checks (how many equal results), outcome, the seven result "
                      "columns (siteIP the last result's), changed and the query domain asked "
                      "(null before it was kept)");
    history->footer("The table's columns: id, checked_at, 最后检查 (last_checked_at), 次数 (checks), outcome, "
                    "is_register, licence_no, sponsor, sitename_ba, siteurl_ba, siteIP, siteAddr, "
                    "changed, domain. A result equal to the site's latest one in all but its time "
                    "and IP address extends that row (last_checked_at, checks, siteIP).");

    // The console: its server, and the users and tokens it lets in.
    std::optional<std::string> listen;
    auto* serve = app.add_subcommand(
        "serve", "serve the site database to a team's browsers and scripts until SIGINT or "
                 "SIGTERM (the setting web_listen, 127.0.0.1:8937 unless set)");
    serve->add_option("--listen", listen, "address and port to listen on (over web_listen)")
        ->type_name("HOST:PORT");
    std::string roleName = "viewer";
    bool passwordStdin = false;
    std::optional<int> tokenDays;
    std::string userName, tokenLabel;
    std::int64_t tokenId = 0;
    // A single validator shared by user add and token add, so RoleNamed later gets only viewer,
    // editor or admin.
    const auto roleCheck = CLI::IsMember({"viewer", "editor", "admin"});
    auto* user = app.add_subcommand("user", "the console's users (stored in the site database)");
    // A bare "user" or "token" is a usage error.
    user->require_subcommand(1);
    auto* userAdd = user->add_subcommand("add", "add a user; the password (at least 10 "
                                                "characters) is asked at the terminal");
    userAdd->add_option("NAME", userName, "the user's login name")->required();
    userAdd->add_option("--role", roleName, "viewer, editor or admin")
        ->required()
        ->check(roleCheck);
    userAdd->add_flag("--password-stdin", passwordStdin,
                      "read the password from the first line of standard input");
    auto* userList = user->add_subcommand("list", "print the users, their roles and last logins");
    auto* userPasswd = user->add_subcommand("passwd", "set a user's new password");
    userPasswd->add_option("NAME", userName, "the user's login name")->required();
    userPasswd->add_flag("--password-stdin", passwordStdin,
                         "read the password from the first line of standard input");
    auto* userDelete = user->add_subcommand("delete", "delete a user and end their sessions");
    userDelete->add_option("NAME", userName, "the user's login name")->required();
    auto* token = app.add_subcommand("token", "the console's API tokens for scripts");
    token->require_subcommand(1);
    auto* tokenAdd = token->add_subcommand(
        "add", "make a token and print it once (scripts send it as Authorization: Bearer TOKEN)");
    tokenAdd->add_option("LABEL", tokenLabel, "what the token is for")->required();
    tokenAdd->add_option("--role", roleName, "viewer, editor or admin")
        ->required()
        ->check(roleCheck);
    // 1 to 36500 days. Without --days, tokenDays stays empty.
    tokenAdd->add_option("--days", tokenDays, "the token expires after so many days")
        ->check(CLI::Range(1, 36500));
    auto* tokenList = token->add_subcommand(
        "list", "print the tokens: id, label, role, made, last used, expiry (never the token)");
    auto* tokenRevoke = token->add_subcommand("revoke", "revoke a token");
    tokenRevoke->add_option("ID", tokenId, "the token's id, as token list shows it")->required();

    try {
        // The help and version requests are CLI11 ParseError subclasses, so they must be caught
        // first. app.exit prints them and returns 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Every other parse failure is a usage mistake with status 2.
        return usageError(app, e.what());
    }

    // Only check, config, notify and serve read the settings file. The others run on the defaults,
    // so a damaged file cannot stop them.
    LoadedSettings settings{DefaultUserSettings(), {}, {}, {}};
    if (*check || *config || *notify || *serve) {
        settings = LoadUserSettings(settingsFile, DefaultUserSettings());
        // A bad value is named on every run that uses the settings, except the one that sets it.
        if (!(*config && configValue))
            for (const SettingMessage& problem : settings.problems)
                std::cerr << kProgram << ": warning: " << problem.en << '\n';
        // Printed on every run that reads the settings, including the one that sets a value.
        if (const auto warning = SecretFileWarning(settingsFile, settings.values))
            std::cerr << kProgram << ": warning: " << warning->en << '\n';
    }
    // Commands that did not load the file get the default values here.
    options.settings = settings.values;
    // count() is 0 only when the flag was not on the command line. A given flag wins and the
    // setting fills the rest, so --registry with no settings read falls back to the default host.
    if (app.get_option("--registry")->count() == 0)
        options.registry = settings.values.registryHost;
    if (check->get_option("--delay")->count() == 0)
        delayMs = settings.values.delayMs;
    if (check->get_option("--parallel")->count() == 0)
        parallel = settings.values.parallel;
    if (check->get_option("--rate")->count() == 0)
        ratePerMin = settings.values.ratePerMin;
    if (check->get_option("--proxy")->count() == 0)
        proxy = settings.values.proxy;
    if (check->get_option("--timeout")->count() == 0)
        timeoutSeconds = settings.values.queryTimeoutSeconds;

    int status = 0;
    try {
        // ExecutableDir is looked up only when at least one of the two paths needs its default.
        // With --db but no --ipdb it is still needed for QQWry.Dat.
        const auto dir = (db.empty() || ipdb.empty()) ? ExecutableDir() : std::filesystem::path();
        options.db = db.empty() ? dir / "SiteDB.dll" : std::filesystem::path(db);
        options.ipdb = ipdb.empty() ? dir / "QQWry.Dat" : std::filesystem::path(ipdb);

        // Parsing required one top-level subcommand, and one under user or token, so exactly one
        // branch below runs.
        if (*init)
            InitCommand(file);
        else if (*list)
            ListCommand(options, json, std::cout);
        else if (*add)
            AddCommand(options, name, address, std::cout);
        else if (*edit)
            EditCommand(options, id, newName, newAddress);
        else if (*remove)
            DeleteCommand(options, id);
        else if (*import) {
            // The import file's size is passed before it is read, and 0 when it cannot be told.
            UseLargePages(FileSize(file));
            ImportCommand(options, file, skipExisting, std::cout, std::cerr);
        } else if (*exportCmd) {
            ExportCommand(options, file);
        } else if (*domain)
            DomainCommand(addresses, domainJson, std::cin, std::cout);
        else if (*ip) {
            // Many addresses come from standard input; a few on the command line are no bulk.
            if (std::find(addresses.begin(), addresses.end(), "-") != addresses.end())
                UseLargePages(FileSize(options.ipdb));
            IpCommand(options.ipdb, addresses, std::cin, std::cout);
        } else if (*check) {
            // The flag values, given or filled from the settings, become typed durations and the
            // check's options.
            checkOptions.delay = std::chrono::milliseconds(delayMs);
            checkOptions.parallel = parallel;
            checkOptions.ratePerMin = ratePerMin;
            checkOptions.proxy = proxy;
            checkOptions.timeout = std::chrono::seconds(timeoutSeconds);
            // The check's own status, such as 3 for --fail-on-change or 130 and 143 after a
            // signal, becomes the exit status.
            status = CheckCommand(options, checkOptions, std::cout);
        } else if (*history)
            HistoryCommand(options, historyId, historyChanges, historyJson, std::cout);
        else if (*config)
            ConfigCommand(settingsFile, settings.values, configKey, configValue, std::cin,
                          std::cout);
        else if (*notify)
            status = NotifyTestCommand(settings.values, notifyChannels, std::cout);
        else if (*serve)
            web::ServeCommand({options.db, settingsFile, settings.values, listen}, std::cout);
        else if (*userAdd || *userPasswd) {
            // Read once before either command, from the first line of standard input or from a
            // terminal prompt.
            const std::string password =
                passwordStdin ? web::PasswordFromStream(std::cin) : web::NewPasswordFromTerminal();
            if (*userAdd)
                web::UserAddCommand(options.db, userName, *web::RoleNamed(roleName), password,
                                    std::cout);
            else
                web::UserPasswdCommand(options.db, userName, password, std::cout);
        } else if (*userList)
            web::UserListCommand(options.db, std::cout);
        else if (*userDelete)
            web::UserDeleteCommand(options.db, userName, std::cout);
        else if (*tokenAdd)
            web::TokenAddCommand(options.db, tokenLabel, *web::RoleNamed(roleName), tokenDays,
                                 std::cout, std::cerr);
        else if (*tokenList)
            web::TokenListCommand(options.db, std::cout);
        else if (*tokenRevoke)
            web::TokenRevokeCommand(options.db, tokenId, std::cout);

        // Flushing first makes a failed write show in the stream state. A failure such as a full
        // disk then exits 1 rather than 0.
        std::cout.flush();
        if (!std::cout)
            throw Error("cannot write to standard output");
    } catch (const UsageError& e) {
        return usageError(app, e.what());
    } catch (const std::exception& e) {
        // Any other failure prints one line prefixed with the program name and exits 1.
        std::cerr << kProgram << ": " << e.what() << '\n';
        return 1;
    }
    // 0 unless check or notify set a status.
    return status;
}
