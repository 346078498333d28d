// Settings profiles: "list_profile" and "set_profile". The package's service
// task applies them; it is told to reload after a commit.
#include <json/writer.h>

#include <map>

#include "adminapi/cgi/json_body.h"
#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/service_request.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"
#include "pkgctl/user_manager.h"

namespace {

constexpr const char* kComponent = "default_component";
// Attribute bit of a profile the list does not show.
constexpr int kHiddenProfile = 1;

// The stored context as the reply shows it: the JSON it holds, or, when it
// is not JSON, the text itself.
Json::Value ProfileDescription(const std::string& context)
{
    Json::Value description;
    if (!cgi::ParseJsonDocument(context, description))
        return Json::Value(context);
    return description;
}

// A profile id: a 64-bit number, or -1 for a new profile (the form the
// page sends it in).
bool ReadProfileId(const Json::Value& value, uint64_t& id)
{
    if (value.isInt64() && value.asInt64() == -1) {
        id = ModifiedProfile::kNewProfile;
        return true;
    }
    return JsonU64Value(value, id);
}

// One element of "modify_profiles"; false when a member is missing or of
// the wrong kind.
bool ReadModifiedProfile(const Json::Value& element, ModifiedProfile& out)
{
    const Json::Value* id = JsonMember(element, "profile_id");
    const Json::Value* name = JsonMember(element, "profile_name");
    const Json::Value* description = JsonMember(element, "profile_desc");
    if (!id || !ReadProfileId(*id, out.id) || !name || !name->isString() || !description)
        return false;
    out.name = name->asString();
    out.context = Json::FastWriter().write(*description);
    const Json::Value* applied = JsonMember(element, "profile_applied");
    if (!applied)
        return true;
    if (!applied->isArray())
        return false;
    for (const Json::Value& user : *applied) {
        uint64_t user_id = 0;
        if (!JsonU64(user, "user_id", user_id))
            return false;
        out.user_ids.push_back(user_id);
    }
    return true;
}

// The request's profiles and removed ids; false (nothing to commit) when
// any of them is malformed.
bool ReadProfileCommit(const Json::Value& body, std::vector<ModifiedProfile>& modified,
                       std::vector<uint64_t>& removed)
{
    const Json::Value* profiles = JsonMember(body, "modify_profiles");
    const Json::Value* ids = JsonMember(body, "ids_to_remove");
    if ((profiles && !profiles->isArray()) || (ids && !ids->isArray()))
        return false;
    for (const Json::Value& element : profiles ? *profiles : Json::Value(Json::arrayValue)) {
        modified.emplace_back();
        if (!ReadModifiedProfile(element, modified.back()))
            return false;
    }
    for (const Json::Value& element : ids ? *ids : Json::Value(Json::arrayValue)) {
        removed.emplace_back();
        if (!JsonU64Value(element, removed.back()))
            return false;
    }
    return true;
}

}  // namespace

void TarnwellHandler::ListProfile()
{
    Json::Value result(Json::objectValue);
    std::vector<ProfileInfo> profiles;
    std::multimap<uint64_t, UserInfo> applied;
    bool success = false;
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (UserManager::GetAllProfiles(profiles) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): UserManager::GetAllProfiles(profile_list) Failed\n",
                    __LINE__);
    } else if (UserManager::GetProfileUserMap(applied) < 0) {
        Logger::Log(3, kComponent, "[ERROR] tarnwell(%d): UserManager::GetProfileUserMap failed\n", __LINE__);
    } else {
        success = true;
        Json::Value& list = result["profile_list"] = Json::Value(Json::arrayValue);
        for (const ProfileInfo& profile : profiles) {
            if (profile.attribute & kHiddenProfile)
                continue;
            Json::Value item(Json::objectValue);
            item["profile_id"] = Json::UInt64(profile.id);
            item["profile_name"] = profile.name;
            item["profile_desc"] = ProfileDescription(profile.context);
            const auto users = applied.equal_range(profile.id);
            for (auto it = users.first; it != users.second; ++it) {
                Json::Value user(Json::objectValue);
                user["user_id"] = Json::UInt64(it->second.id);
                user["user_name"] = it->second.name;
                item["profile_applied"].append(user);
            }
            list.append(item);
        }
        result["total"] = list.size();
    }
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}

void TarnwellHandler::SetProfile(const Json::Value& body)
{
    Json::Value result(Json::objectValue);
    std::vector<ModifiedProfile> modified;
    std::vector<uint64_t> removed;
    bool success = false;
    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (!ReadProfileCommit(body, modified, removed)) {
        // Refused whole: a commit is all or nothing.
        SetError(result, "warning", "err_sys");
    } else if (UserManager::CommitProfiles(modified, removed) >= 0) {
        success = true;
        PObject request;
        request["cgi_action"] = "reload_profile";
        PObject reply;
        if (SendServiceRequest(request, reply) != 0)
            HandlerSyslog(__LINE__, "Fail to send client enum request\n");
    }
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}
