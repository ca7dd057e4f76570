// make-sitedb FILE: writes an empty site database (the table siteinfo, no rows) to FILE. It never
// replaces a file that is already there, so a database in use cannot be wiped by a build.

#include "store/SiteSchema.h"
#include "text/Error.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-sitedb FILE\n";
        return 2;
    }
    try {
        ardentia::CreateSiteDatabaseFile(argv[1]);
    } catch (const ardentia::Error& error) {
        std::cerr << "make-sitedb: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
