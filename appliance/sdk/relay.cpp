/*
 * Serves relay settings and relay status from two separate sources. RelaydConf reads its settings
 * from a key-value file once, in the constructor, so an existing object does not follow later
 * edits. The status getters instead fetch a description on each call and go on only if its relay
 * is marked as running.
 */
#include "appliance/sdk/relay.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/keyvalue.h"
#include "foundation/system_root.h"

namespace QOVA::Relay {

namespace {

// Longest value read from the configuration file.
constexpr int kValueSize = 256;

// A missing file, an absent key and an empty value all come back as "", so callers cannot tell
// them apart.
std::string ConfValue(const std::string& path, const char* key)
{
    char value[kValueSize] = {};
    if (VLIBCFileGetKeyValue(path.c_str(), key, value, sizeof value, 0) <= 0)
        return "";
    return value;
}

// The running relay daemon's state, or null (error word set) when it does
// not answer.
std::shared_ptr<const appliance::Description> RunningRelay(const char* function)
{
    auto d = appliance::DescriptionFor(function);
    if (d && !d->relay.running) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_PROCESS);
        return nullptr;
    }
    return d;
}

} // namespace

std::string RelaydConf::ConfPath() { return SystemPath("/usr/qova/etc/bridgerd/bridgerd.conf"); }

RelaydConf::RelaydConf()
{
    const std::string path = ConfPath();
    // The comparison is exact: "YES" or "1" counts as off.
    enabled_ = ConfValue(path, "enable") == "yes";
    alias_enabled_ = ConfValue(path, "alias_enable") == "yes";
    alias_name_ = ConfValue(path, "alias_name");
}

bool Daemon::GetStatus(std::string& id, std::string& status, std::string& detail, const std::string&)
{
    auto d = RunningRelay("QOVA::Relay::Daemon::GetStatus");
    if (!d)
        return false;
    id = d->relay.id;
    status = d->relay.status;
    detail = d->relay.detail;
    return true;
}

bool AliasStatus::GetStatus(const std::string& alias, std::string& state, std::string& detail)
{
    auto d = RunningRelay("QOVA::Relay::AliasStatus::GetStatus");
    if (!d)
        return false;
    // The outputs are written only on a match, so an unknown alias leaves the caller's strings
    // unchanged.
    for (const appliance::RelayAlias& known : d->relay.aliases) {
        if (known.name == alias) {
            state = known.state;
            detail = known.detail;
            return true;
        }
    }
    APPLIANCE_FAIL(VLIB_ERR_NO_KEY);
    return false;
}

} // namespace QOVA::Relay
