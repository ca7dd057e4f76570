#pragma once
// The handlers of the route table, by the file they are in.

#include "web/Routes.h"

namespace ardentia::web {

// AccessRoutes.cpp: logins and sessions, users and tokens.
HttpResponse Login(RouteCall& call);
HttpResponse Logout(RouteCall& call);
HttpResponse SessionInfo(RouteCall& call);
HttpResponse ListUsers(RouteCall& call);
HttpResponse AddUser(RouteCall& call);
HttpResponse ChangeUser(RouteCall& call);
HttpResponse DeleteUser(RouteCall& call);
HttpResponse ListTokens(RouteCall& call);
HttpResponse AddToken(RouteCall& call);
HttpResponse RevokeToken(RouteCall& call);

// SiteRoutes.cpp: the list, its changes, import and export.
HttpResponse ListSites(RouteCall& call);
HttpResponse GetSite(RouteCall& call);
HttpResponse AddSite(RouteCall& call);
HttpResponse EditSite(RouteCall& call);
HttpResponse DeleteSite(RouteCall& call);
HttpResponse ImportSites(RouteCall& call);
HttpResponse ExportXlsx(RouteCall& call);
HttpResponse ExportXls(RouteCall& call);

// InfoRoutes.cpp: history, summary, metrics.
HttpResponse ListHistory(RouteCall& call);
HttpResponse Summary(RouteCall& call);
HttpResponse Metrics(RouteCall& call);

// SettingsRoutes.cpp: settings and the test notification.
HttpResponse GetSettings(RouteCall& call);
HttpResponse PutSettings(RouteCall& call);
HttpResponse NotifyTest(RouteCall& call);

} // namespace ardentia::web
