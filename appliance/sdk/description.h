// The simulated appliance: users, groups, shares, volumes, services and
// configuration files, described in one JSON file under the system root
// ("/etc/tw-appliance/appliance.json"). Every SDK function of this folder
// answers from it. A test or the demo fills a Description and calls Save();
// the format is documented in appliance/sdk/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace appliance {

// The platform's account kinds.
enum AccountKind : int { kLocalAccount = 1, kDomainAccount = 2, kLdapAccount = 8 };

// Volume kinds, as the volume-path parser reports them.
enum VolumeType : int { kInternalVolume = 1, kUsbVolume = 4, kEsataVolume = 8, kGlusterVolume = 64 };

// Bits of a share's status word.
enum ShareStatusBit : uint32_t {
    kShareLocked = 0x1,          // with kShareEncryption: encrypted and not mounted
    kShareEncryption = 0x2,      // an encryption share
    kShareOtherState = 0x4,      // a state the platform names "other"
    kShareRecycleBin = 0x100,
    kShareRecycleAdminOnly = 0x200,
    kShareWindowsPerm = 0x800,
    kShareSkipSmbPerm = 0x1000,
};

// Access rights a share gives a user.
enum ShareRight : int { kRightReadOnly = 1, kRightReadWrite = 2, kRightNone = 4 };

struct User {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 100;
    std::string home;           // home folder (a data path, not rewritten)
    int kind = kLocalAccount;
    int64_t expire = 0;         // seconds since 1970 after which it is expired; 0 never
    bool password_free = false; // the demo's web server lets it in without a password
};

struct Group {
    std::string name;
    uint32_t gid = 0;
    int kind = kLocalAccount;
    std::vector<std::string> members; // user names; primary-gid users belong too
};

struct Share {
    std::string name;
    std::string comment;
    std::string path;
    uint32_t status = 0;        // ShareStatusBit
    // Privilege lists as the platform writes them: names separated by ",",
    // groups with a leading "@". "na" wins over "rw", "rw" over "ro".
    std::string rw;
    std::string ro;
    std::string na;
    std::string default_key;    // an encryption share's default key (<= 64 bytes)
    std::string enc_path;       // where an encryption share's data lives; "" = path
};

struct Volume {
    std::string path;           // volume root, e.g. "<root>/volume1"
    int type = kInternalVolume;
    int number = 0;             // 0: its position in the list, from 1
    uint64_t free_bytes = 0;
    std::string fs = "ext4";
    std::string share_bin;      // share-bin folder; "" = the volume path
    // Block device (or image file) of its file system; "" = none known. The
    // initializer lets the many volume lists written without it build quietly.
    std::string device{};
    bool mounted{true};         // the platform reports it mounted
    bool writable{true};        // mounted read-write
};

struct HomeService {
    bool local = true;
    bool domain = false;
    bool ldap = false;
};

struct Directory {
    bool ldap_bound = false;
    std::string ldap_domain;
    std::string ldap_uri;
    std::string ldap_login_suffix;
    bool domain_joined = false;
    std::string domain_name;
    std::string domain_sid;
    // The two state flags the domain query reports; empty: both 1 when
    // joined, both 0 when not.
    std::vector<int> domain_flags;
    std::string workgroup = "WORKGROUP";
    std::vector<std::string> trusted_domains;
};

// One link of the web file manager's sharing library.
struct SharingLink {
    int kind = 0;       // the two values its callers pass through, compared as given
    std::string owner;
    std::string path;   // the shared path (share-relative, as the callers give it)
    std::string id;
};

// The sharing library's host facts and links.
struct Sharing {
    std::string external_address;
    std::string external_http_port;  // port texts; "" = none
    std::string external_https_port;
    bool https = false;              // HTTPS is supported
    std::string admin_http_port = "5000";
    std::string admin_https_port = "5001";
    // The two texts of the remote-connection facts; empty: not set up.
    std::vector<std::string> remote_connection;
    std::vector<SharingLink> links;
};

// The relay daemon as it answers status questions.
struct RelayAlias {
    std::string name;
    std::string state;   // e.g. "connected", "error_not_found", "error_inused"
    std::string detail;
};

struct Relay {
    bool running = false;  // it answers at all
    std::string id;        // the relay id of this appliance
    std::string status;    // e.g. "connected"
    std::string detail;
    std::vector<RelayAlias> aliases;
};

// One sync client connected to the package's service task.
struct SyncClient {
    std::string id;           // the client's own id
    std::string session_id;   // its session in the user database
    std::string user;         // login name of its owner
    std::string ip;
    std::string name;         // the client computer's name
    std::string login_time;   // as the service shows it
    std::string status;
    bool relay = false;       // connected through the relay
};

struct Description {
    std::vector<User> users;
    std::vector<Group> groups;
    std::string admin_group = "administrators";
    std::vector<Share> shares;
    std::vector<Volume> volumes;
    HomeService home_service;
    Directory directory;
    // Key-value files that Save() writes under the system root, by their
    // appliance path (for example "/etc.factory/VERSION" -> "buildnumber").
    std::map<std::string, std::map<std::string, std::string>> kv_files;
    // Ports held by the appliance's services, by service name.
    std::map<std::string, std::vector<int>> service_ports;
    Sharing sharing;
    Relay relay;
    // A portable appliance (fewer shared-folder features).
    bool portable = false;
    // The sync clients the package's service task knows.
    std::vector<SyncClient> clients;
    // The system code page for names in other encodings than UTF-8 (an
    // iconv charset name such as "CP1252"); "" when the appliance has none.
    std::string code_page;
    // Injected failures: SDK function name -> the error code it fails with.
    std::map<std::string, int> failures;

    const User* FindUser(const std::string& name) const;
    const User* FindUserByUid(uint32_t uid) const;
    const Group* FindGroup(const std::string& name) const;
    const Group* FindGroupById(uint32_t gid) const;
    const Share* FindShare(const std::string& name) const;
    // The volume whose path holds `path` (longest match on whole components).
    const Volume* VolumeOf(const std::string& path) const;
    // The volume's number (explicit, or its position from 1).
    int VolumeNumber(const Volume& volume) const;

    bool IsMember(const User& user, const Group& group) const;
    bool IsAdmin(const User& user) const;
    // Every group id of the user, the primary gid first, without repeats.
    std::vector<uint32_t> GroupIdsOf(const User& user) const;

    // Writes the description (atomically) and its key-value files.
    // 0 / -1 with a message in `error`.
    int Save(std::string* error = nullptr) const;
};

// Where the description lives: SystemPath("/etc/tw-appliance/appliance.json").
std::string DescriptionPath();

// The current description, re-read when the file changed; null when it is
// missing or malformed (the error word is then VLIB_ERR_NO_DESCRIPTION and a
// malformed file is reported once on standard error).
std::shared_ptr<const Description> CurrentDescription();

// The JSON form, both ways. Parse refuses unknown keys, so a typo in a test
// shows at once. 0 / -1 with a message in `error`.
int ParseDescription(const std::string& text, Description& out, std::string& error);
std::string FormatDescription(const Description& description);

// The current description for a call of SDK function `function`: null
// (error word set) when the description makes it fail or cannot be read.
std::shared_ptr<const Description> DescriptionFor(const char* function);

// True when the description makes `function` fail: the error word is then
// set to the chosen code and the caller returns its failure value.
bool InjectedFailure(const char* function);

} // namespace appliance
