// Records of the user database (UserManager): plain values, copied freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Column user_table.user_type.
enum UserType {
    kUserTypeLocal = 0,   // appliance account
    kUserTypeShare = 1,   // shared folder offered for sync; stored name "@" + share name
    kUserTypeLdap = 2,
    kUserTypeDomain = 3,
};

// Bits of user_table.attribute. A user is enabled when (attribute & 9) == 0.
enum UserAttribute {
    kUserDisabledByAdmin = 1,
    kUserDisabledBySystem = 2,   // the account expired
    kUserDisabledByService = 4,  // directory service or its home service off
    kUserEncryptedShare = 8,     // share user whose folder is encrypted
};

// One row of user_table. A Share user's name comes without its leading "@".
struct UserInfo {
    std::string name;
    uint64_t id = 0;       // row id
    uint64_t view_id = 0;
    int attribute = 0;     // UserAttribute bits
    int uid = 0;
    int gid = 0;
    int user_type = 0;     // UserType
    std::string watch_path;
};

// One client session (session_table joined with its user).
struct SessionInfo {
    std::string sess_id;
    std::string client;
    std::string ip;
    int attribute = 0;  // bit 1: the session's user is disabled
    int ctime = 0;      // seconds since the epoch
    int group_id = 0;
    UserInfo user;
};

// One settings profile. Attribute bit 2 marks the package's internal profile.
struct ProfileInfo {
    uint64_t id = 0;
    std::string name;
    std::string context;  // JSON text
    int attribute = 0;
};

// One entry of a profile commit (UserManager::CommitProfiles).
struct ModifiedProfile {
    static constexpr uint64_t kNewProfile = ~uint64_t{0};
    uint64_t id = kNewProfile;  // all bits set = a new profile
    std::string context;
    std::string name;
    std::vector<uint64_t> user_ids;  // users the profile applies to
};

// Per user: its type, attribute, name (a Share user's without "@") and
// number of sessions (UserManager::CollectUserData).
struct UserSessionCount {
    int user_type = 0;
    int attribute = 0;
    std::string name;
    int session_count = 0;
};
