#pragma once
// Checks that the database holds the table siteinfo with the thirteen columns the list binds by
// name, each of its kind. Further columns are allowed.

namespace ardentia {

namespace sqlite {
class Connection;
}

// Throws Error naming what is missing or of the wrong kind.
void CheckSiteTable(sqlite::Connection& connection);

} // namespace ardentia
