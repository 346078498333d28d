// The appliance's relay service (reaching the appliance from outside through
// a relay server): its configuration file and the status the relay daemon
// reports.
#pragma once

#include <string>

namespace QOVA::Relay {

// The alias part of the relay configuration.
class AliasConf {
public:
    // "alias_enable" is "yes".
    bool IsAliasEnabled() const { return alias_enabled_; }
    // "alias_name" ("" when absent).
    std::string GetAliasName() const { return alias_name_; }

protected:
    bool alias_enabled_ = false;
    std::string alias_name_;
};

// The relay daemon's configuration file, ConfPath(), read once when built.
// A key-value file: "enable", "alias_enable" ("yes" or "no") and
// "alias_name". A missing or unreadable file reads as all off.
class RelaydConf : public AliasConf {
public:
    RelaydConf();
    // "enable" is "yes".
    bool GetEnableConf() const { return enabled_; }
    const AliasConf& Alias() const { return *this; }

    // SystemPath("/usr/qova/etc/bridgerd/bridgerd.conf").
    static std::string ConfPath();

private:
    bool enabled_ = false;
};

class Daemon {
public:
    // Asks the relay daemon for the status of `service`: its relay id, status
    // text and detail. false (error word set) when the daemon does not
    // answer (the description's "relay" is not running).
    static bool GetStatus(std::string& id, std::string& status, std::string& detail,
                          const std::string& service);
};

class AliasStatus {
public:
    // The state and detail of an alias name; false when the daemon does not
    // answer or does not know the alias.
    static bool GetStatus(const std::string& alias, std::string& state, std::string& detail);
};

} // namespace QOVA::Relay
