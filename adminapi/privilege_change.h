// What a request to enable or disable users names, shared by the privilege
// page and batch enabling: the kind of account ("usertype" / "user_type"
// text), whether its directory service lets the users change, and the
// audit record of one change.
#pragma once

#include <string>

#include "pkgctl/db/records.h"

// The kind of user a request names.
struct AccountKind {
    int platform_kind;  // 1 local, 8 LDAP, 2 domain
    int user_type;      // UserType
};

// "ldap" and "domain" name those kinds; any other text means local.
AccountKind KindOf(const std::string& usertype);

// The reply key refusing a change of users of this kind ("ldap_home_disabled"
// unless LDAP user homes are on and the appliance is bound, the same for
// "domain_home_disabled" and the domain), or null when the change may go on.
const char* DirectoryRefusal(const std::string& usertype);

// The activity-log record of one user enabled or disabled: type 1, first
// arguments [usertype as the request gave it, name], second ["1"] or ["0"].
db::Log UserAudit(const std::string& usertype, const std::string& name, bool enabled);
