// What the framework needs to know about an appliance account, answered
// from the simulated appliance's description.
#pragma once

#include <json/value.h>
#include <string>

namespace cgi {

struct AccountFacts {
    bool known = false;    // the appliance has a user of this name
    bool expired = false;  // the account's expiry date has passed
    bool admin = false;    // member of the appliance's administrators
};

AccountFacts LookUpAccount(const std::string& name);

// The user's interface language code ("enu" when the appliance has none).
std::string UILanguageOf(const std::string& name);
// The interface language of the logged-in user (REMOTE_USER).
std::string LoginUILanguage();

// Fills `settings` with the user's personal settings document; false (and
// an empty object) when the user has none or it cannot be read.
bool LoadPersonalSettings(const std::string& name, Json::Value& settings);

}  // namespace cgi
