// The appliance's OS version record, read from its key-value files
// ("/etc.factory/qovainfo.conf" key "unique", "/etc.factory/VERSION" keys
// "buildnumber", "majorversion", "minorversion", "smallfixnumber", under
// the system root), and the home-share recycle-bin setting.
#pragma once

#include <string>

namespace SDK {

class OsVersion {
public:
    // true with every field set only when all five keys were read (in the
    // order above, stopping at the first that is missing or unreadable,
    // which is written to syslog); false leaves the fields as they were.
    bool Load();

    std::string GetBuildNumber() const { return build_number_; }
    std::string GetUnique() const { return unique_; }
    std::string GetMinorVersion() const { return minor_version_; }
    std::string GetMajorVersion() const { return major_version_; }
    std::string GetSmallFixNumber() const { return small_fix_number_; }

private:
    std::string build_number_;
    std::string unique_; // the model identifier
    std::string minor_version_;
    std::string major_version_;
    std::string small_fix_number_;
};

// "enable_homeshare_recyclebin" is "yes" in "/etc/qovainfo.conf" (under the
// system root); false also when the file cannot be read.
bool IsHomeShareRecycleBinEnabled();

} // namespace SDK
