/*
 * Answers account questions from the appliance's user and group calls and from a JSON settings
 * file kept per user. A language lookup tries the user's settings document first, then the system
 * configuration, then kDefaultLanguage, so it ends with a code even when both sources are missing
 * or unusable. Nothing is cached between calls.
 */
#include "adminapi/cgi/account_facts.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "adminapi/cgi/cgi_request.h"
#include "adminapi/cgi/json_body.h"
#include "adminapi/cgi/request_checks.h"
#include "adminapi/cgi/string_bundle.h"
#include "appliance/sdk/group.h"
#include "appliance/sdk/keyvalue.h"
#include "appliance/sdk/user.h"
#include "foundation/system_root.h"

namespace cgi {

namespace {

// The member of the settings document that holds the personal choices.
constexpr const char* kPersonalSettings = "QOVA.PMX.App.PersonalSettings.Instance";

std::string SettingsPath(const std::string& name)
{
    return SystemPath("/usr/qova/etc/preference/" + name + "/usersettings");
}

std::string SystemLanguage()
{
    char buffer[32] = "";
    // Only a result of exactly 1 with a value that passes IsLanguageCode is used; otherwise the
    // default applies.
    if (VLIBCFileGetKeyValue(SystemPath("/etc/qova.conf").c_str(), "language", buffer,
                             sizeof buffer, 0) == 1 &&
        IsLanguageCode(buffer))
        return buffer;
    return kDefaultLanguage;
}

}  // namespace

AccountFacts LookUpAccount(const std::string& name)
{
    AccountFacts facts;
    QOVAUSER* user = nullptr;
    // A failed lookup leaves all three facts false, so an unknown name is neither expired nor an
    // administrator.
    if (QOVAUserGet(name.c_str(), &user) != 0 || !user)
        return facts;
    facts.known = true;
    facts.expired = QOVAUserIsExpired(user->expire) == 1;
    QOVAUserFree(user);
    facts.admin = VLIBGroupIsAdminGroupMem(name.c_str(), 0) == 1;
    return facts;
}

bool LoadPersonalSettings(const std::string& name, Json::Value& settings)
{
    settings = Json::Value(Json::objectValue);
    // The name becomes part of a path, so it is checked before the path is built.
    if (!IsWellFormedUserName(name))
        return false;
    std::ifstream in(SettingsPath(name), std::ios::binary);
    if (!in)
        return false;
    std::string text;
    // Asks for one byte above the limit: a file of 1048576 bytes passes, while a longer one fills
    // 1048577 and is refused rather than parsed cut short.
    text.resize(kMaxRequestBody + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxRequestBody)
        return false;
    settings = ParseJsonObject(text);
    return !settings.empty();
}

std::string UILanguageOf(const std::string& name)
{
    Json::Value settings;
    if (LoadPersonalSettings(name, settings)) {
        const Json::Value& personal = settings[kPersonalSettings];
        // isObject comes first because jsoncpp does not allow a key lookup on a string or number.
        if (personal.isObject() && personal["lang"].isString()) {
            std::string lang = personal["lang"].asString();
            if (lang != "def" && IsLanguageCode(lang))
                return lang;
        }
    }
    return SystemLanguage();
}

std::string LoginUILanguage()
{
    const char* user = std::getenv("REMOTE_USER");
    return UILanguageOf(user ? user : "");
}

}  // namespace cgi
