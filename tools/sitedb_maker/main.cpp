// make-sitedb FILE: writes an empty site database (the table siteinfo, no rows) to FILE. It never
// replaces a file that is already there, so a database in use cannot be wiped by a build.

#include "store/SiteSchema.h"
#include "text/Error.h"

#include <CLI/CLI.hpp>
#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"Writes an empty site database (the table siteinfo, no rows) to FILE; never "
                 "replaces a file that is already there.",
                 "make-sitedb"};
    std::string file;
    // A name that begins with '-' is given after "--".
    app.add_option("FILE", file, "the new database file")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "make-sitedb: " << e.what() << "\n\n" << app.help();
        return 2;
    }
    try {
        ardentia::CreateSiteDatabaseFile(file);
    } catch (const ardentia::Error& error) {
        std::cerr << "make-sitedb: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
