// The JSON form of the appliance description.
#include "appliance/sdk/description.h"

#include <json/json.h>

#include <memory>
#include <set>
#include <sstream>

namespace appliance {
namespace {

// Reads the members of one JSON object into typed fields, refusing members
// it was not asked about and values of the wrong type.
class ObjectReader {
public:
    // Both `value` and `error` are held by reference and must outlive the reader. `where` becomes
    // the prefix of its messages: a reader opened with "description.users[2]" reports
    // "description.users[2]: uid must be an integer". When the value is not an object, the failure
    // recorded here turns the later reads into no-ops and makes Finish return false.
    ObjectReader(const Json::Value& value, std::string where, std::string& error)
        : value_(value), where_(std::move(where)), error_(error)
    {
        if (!value_.isObject())
            Fail("is not an object");
    }

    bool ok() const { return ok_; }

    // A missing member leaves `out` at the value the caller gave it. A JSON null counts as present
    // and fails the type test. The other typed reads treat these two cases the same way.
    void Text(const char* key, std::string& out)
    {
        if (const Json::Value* v = Take(key)) {
            if (v->isString())
                out = v->asString();
            else
                Fail(std::string(key) + " must be a string");
        }
    }

    void Flag(const char* key, bool& out)
    {
        if (const Json::Value* v = Take(key)) {
            // There is no conversion: 0, 1 and "true" are refused.
            if (v->isBool())
                out = v->asBool();
            else
                Fail(std::string(key) + " must be true or false");
        }
    }

    template <typename Int> void Number(const char* key, Int& out)
    {
        if (const Json::Value* v = Take(key)) {
            // isIntegral judges the value, not its spelling, so 3.0 is read as 3 while 3.5 and "3"
            // are refused.
            if (v->isIntegral())
                out = static_cast<Int>(v->asLargestInt());
            else
                Fail(std::string(key) + " must be an integer");
        }
    }

    void TextList(const char* key, std::vector<std::string>& out)
    {
        const Json::Value* v = Take(key);
        if (!v)
            return;
        if (!v->isArray())
            return Fail(std::string(key) + " must be a list of strings");
        // The member replaces what `out` held instead of adding to it. A value that is not a list
        // has returned before this point and leaves `out` alone; a bad item further down leaves
        // the items before it in place.
        out.clear();
        for (const Json::Value& item : *v) {
            if (!item.isString())
                return Fail(std::string(key) + " must be a list of strings");
            out.push_back(item.asString());
        }
    }

    void NumberList(const char* key, std::vector<int>& out)
    {
        const Json::Value* v = Take(key);
        if (!v)
            return;
        if (!v->isArray())
            return Fail(std::string(key) + " must be a list of integers");
        out.clear();
        for (const Json::Value& item : *v) {
            // isInt tests the range as well as the type, so asInt cannot fail below: 2147483648 is
            // refused just like a text.
            if (!item.isInt())
                return Fail(std::string(key) + " must be a list of integers");
            out.push_back(item.asInt());
        }
    }

    // Calls `read(value, where)` for every element of a list member.
    template <typename F> void List(const char* key, F read)
    {
        const Json::Value* v = Take(key);
        if (!v)
            return;
        if (!v->isArray())
            return Fail(std::string(key) + " must be a list");
        // Elements are read in order until a callback returns false. By then the callback has put
        // its own message into the shared `error`, so its result goes straight into ok_; calling
        // Fail instead would replace that message with a vaguer one. The path handed down names
        // the element, as in "sharing.links[0]".
        for (Json::ArrayIndex i = 0; i < v->size() && ok_; ++i)
            ok_ = read((*v)[i], where_ + "." + key + "[" + std::to_string(i) + "]");
    }

    const Json::Value* Object(const char* key)
    {
        // Marks the member as known, so Finish accepts it, but leaves the check of its type to the
        // function that reads the section. Null means the member is absent or an earlier read
        // failed.
        return Take(key);
    }

    // Call last: members nobody asked for are an error.
    bool Finish()
    {
        // This test also keeps getMemberNames away from a value that is not an object, since the
        // constructor has already failed on one.
        if (!ok_)
            return false;
        // This is what catches a misspelt member. With "hom" in a user, the read of "home" finds
        // nothing and keeps the default, and "hom" is then found here because it never entered
        // taken_.
        for (const std::string& name : value_.getMemberNames())
            if (!taken_.count(name)) {
                Fail("unknown member \"" + name + "\"");
                break;
            }
        return ok_;
    }

    const std::string& where() const { return where_; }

private:
    // The typed reads and Object all come through here, which is how Finish knows what was asked
    // for. ok_ is tested first because isMember must not be called on a value that is not an
    // object. The key is recorded before its type is checked, and the pointer returned leads into
    // the caller's JSON tree, not to a copy.
    const Json::Value* Take(const char* key)
    {
        if (!ok_ || !value_.isMember(key))
            return nullptr;
        taken_.insert(key);
        return &value_[key];
    }

    void Fail(const std::string& what)
    {
        // Only the first failure is reported; later ones leave its message in place.
        if (ok_)
            error_ = where_ + ": " + what;
        ok_ = false;
    }

    const Json::Value& value_;
    std::string where_;
    std::string& error_;
    // Keys that were asked for and also present, compared by Finish with the members the object
    // really has.
    std::set<std::string> taken_;
    bool ok_ = true;
};

// `user` is an element the caller has just appended, so members missing from the JSON keep the
// defaults of User. On failure it stays partly filled, which does no harm because ParseDescription
// then drops the whole description.
bool ReadUser(const Json::Value& v, const std::string& where, std::string& error, User& user)
{
    ObjectReader r(v, where, error);
    r.Text("name", user.name);
    r.Number("uid", user.uid);
    r.Number("gid", user.gid);
    r.Text("home", user.home);
    r.Number("kind", user.kind);
    r.Number("expire", user.expire);
    r.Flag("password_free", user.password_free);
    if (!r.Finish())
        return false;
    // Covers a missing name as well as "". It runs after Finish, so a wrong type or an unknown
    // member is reported first, and it writes `error` directly because the reader has finished its
    // work.
    if (user.name.empty()) {
        error = where + ": a user needs a name";
        return false;
    }
    return true;
}

// The name is the one required member; a group without "members" keeps the list it came with.
bool ReadGroup(const Json::Value& v, const std::string& where, std::string& error, Group& group)
{
    ObjectReader r(v, where, error);
    r.Text("name", group.name);
    r.Number("gid", group.gid);
    r.Number("kind", group.kind);
    r.TextList("members", group.members);
    if (!r.Finish())
        return false;
    if (group.name.empty()) {
        error = where + ": a group needs a name";
        return false;
    }
    return true;
}

bool ReadShare(const Json::Value& v, const std::string& where, std::string& error, Share& share)
{
    ObjectReader r(v, where, error);
    r.Text("name", share.name);
    r.Text("comment", share.comment);
    r.Text("path", share.path);
    r.Number("status", share.status);
    r.Text("rw", share.rw);
    r.Text("ro", share.ro);
    r.Text("na", share.na);
    r.Text("default_key", share.default_key);
    r.Text("enc_path", share.enc_path);
    if (!r.Finish())
        return false;
    // Only the name is required here, so a share with an empty path is accepted.
    if (share.name.empty()) {
        error = where + ": a share needs a name";
        return false;
    }
    return true;
}

bool ReadVolume(const Json::Value& v, const std::string& where, std::string& error, Volume& volume)
{
    ObjectReader r(v, where, error);
    r.Text("path", volume.path);
    r.Number("type", volume.type);
    r.Number("number", volume.number);
    // The JSON member is called "free" although the field is free_bytes; FormatDescription writes
    // the same short name.
    r.Number("free", volume.free_bytes);
    r.Text("fs", volume.fs);
    r.Text("share_bin", volume.share_bin);
    r.Text("device", volume.device);
    r.Flag("mounted", volume.mounted);
    r.Flag("writable", volume.writable);
    if (!r.Finish())
        return false;
    // A volume is required to have a path where users, groups and shares are required to have a
    // name.
    if (volume.path.empty()) {
        error = where + ": a volume needs a path";
        return false;
    }
    return true;
}

bool ReadHomeService(const Json::Value& v, std::string& error, HomeService& out)
{
    // The section occurs once, so its prefix is fixed instead of passed in, giving messages such
    // as "home_service: local must be true or false".
    ObjectReader r(v, "home_service", error);
    r.Flag("local", out.local);
    r.Flag("domain", out.domain);
    r.Flag("ldap", out.ldap);
    return r.Finish();
}

bool ReadDirectory(const Json::Value& v, std::string& error, Directory& out)
{
    ObjectReader r(v, "directory", error);
    r.Flag("ldap_bound", out.ldap_bound);
    r.Text("ldap_domain", out.ldap_domain);
    r.Text("ldap_uri", out.ldap_uri);
    r.Text("ldap_login_suffix", out.ldap_login_suffix);
    r.Flag("domain_joined", out.domain_joined);
    r.Text("domain_name", out.domain_name);
    r.Text("domain_sid", out.domain_sid);
    r.NumberList("domain_flags", out.domain_flags);
    r.Text("workgroup", out.workgroup);
    r.TextList("trusted_domains", out.trusted_domains);
    if (!r.Finish())
        return false;
    // Either no flags or exactly two: [] and [1, 0] pass, [1] is refused. WINIQuery1 relies on
    // this when it finds the list not empty and reads both entries without checking the size
    // again.
    if (!out.domain_flags.empty() && out.domain_flags.size() != 2) {
        error = "directory.domain_flags must hold two integers";
        return false;
    }
    return true;
}

// The member names here are file paths and keys chosen by the user, so there is no fixed set for
// ObjectReader to check and the object is walked by hand. Description::Save later writes each pair
// into the file named.
bool ReadKvFiles(const Json::Value& v, std::string& error,
                 std::map<std::string, std::map<std::string, std::string>>& out)
{
    if (!v.isObject()) {
        error = "kv_files: is not an object";
        return false;
    }
    for (const std::string& file : v.getMemberNames()) {
        const Json::Value& keys = v[file];
        // The empty test must precede file[0], and keys must be known to be an object before
        // getMemberNames is called on it below.
        if (file.empty() || file[0] != '/' || !keys.isObject()) {
            error = "kv_files: \"" + file + "\" must be an absolute path mapped to an object";
            return false;
        }
        for (const std::string& key : keys.getMemberNames()) {
            if (!keys[key].isString()) {
                error = "kv_files." + file + "." + key + " must be a string";
                return false;
            }
            // The entry for a file comes into being with its first key, so a path mapped to {}
            // leaves no trace in `out`.
            out[file][key] = keys[key].asString();
        }
    }
    return true;
}

bool ReadServicePorts(const Json::Value& v, std::string& error,
                      std::map<std::string, std::vector<int>>& out)
{
    if (!v.isObject()) {
        error = "service_ports: is not an object";
        return false;
    }
    for (const std::string& service : v.getMemberNames()) {
        const Json::Value& ports = v[service];
        bool ok = ports.isArray();
        // `ok` is tested first so that a value that is not a list is never indexed.
        for (Json::ArrayIndex i = 0; ok && i < ports.size(); ++i)
            ok = ports[i].isIntegral();
        if (!ok) {
            error = "service_ports." + service + " must be a list of port numbers";
            return false;
        }
        // Ports are added only after the whole list has passed. A service with [] adds nothing and
        // so gets no entry in the map.
        for (const Json::Value& port : ports)
            out[service].push_back(port.asInt());
    }
    return true;
}

// No member is required, so {} gives a link with default values.
bool ReadSharingLink(const Json::Value& v, const std::string& where, std::string& error, SharingLink& link)
{
    ObjectReader r(v, where, error);
    r.Number("kind", link.kind);
    r.Text("owner", link.owner);
    r.Text("path", link.path);
    r.Text("id", link.id);
    return r.Finish();
}

bool ReadSharing(const Json::Value& v, std::string& error, Sharing& out)
{
    ObjectReader r(v, "sharing", error);
    r.Text("external_address", out.external_address);
    // The ports in this section are texts, unlike those in service_ports: "80" is accepted and the
    // number 80 is refused.
    r.Text("external_http_port", out.external_http_port);
    r.Text("external_https_port", out.external_https_port);
    r.Flag("https", out.https);
    r.Text("admin_http_port", out.admin_http_port);
    r.Text("admin_https_port", out.admin_https_port);
    r.TextList("remote_connection", out.remote_connection);
    // The link is appended before it is read, and back() names that new element. The reference is
    // used only during this call, so a later append that moves the vector's storage cannot leave
    // it dangling.
    r.List("links", [&](const Json::Value& link, const std::string& where) {
        out.links.emplace_back();
        return ReadSharingLink(link, where, error, out.links.back());
    });
    if (!r.Finish())
        return false;
    // As with domain_flags, the list is either empty or a complete pair.
    if (!out.remote_connection.empty() && out.remote_connection.size() != 2) {
        error = "sharing.remote_connection must hold two texts";
        return false;
    }
    return true;
}

bool ReadRelay(const Json::Value& v, std::string& error, Relay& out)
{
    ObjectReader r(v, "relay", error);
    r.Flag("running", out.running);
    r.Text("id", out.id);
    r.Text("status", out.status);
    r.Text("detail", out.detail);
    r.List("aliases", [&](const Json::Value& alias, const std::string& where) {
        out.aliases.emplace_back();
        // Each alias has its own reader, so an unknown member inside an alias is refused too. Its
        // false result reaches `r` through List, and r.Finish then returns false without touching
        // the message.
        ObjectReader a(alias, where, error);
        a.Text("name", out.aliases.back().name);
        a.Text("state", out.aliases.back().state);
        a.Text("detail", out.aliases.back().detail);
        return a.Finish();
    });
    return r.Finish();
}

bool ReadSyncClient(const Json::Value& v, const std::string& where, std::string& error, SyncClient& client)
{
    ObjectReader r(v, where, error);
    r.Text("id", client.id);
    r.Text("session_id", client.session_id);
    r.Text("user", client.user);
    r.Text("ip", client.ip);
    r.Text("name", client.name);
    r.Text("login_time", client.login_time);
    r.Text("status", client.status);
    r.Flag("relay", client.relay);
    return r.Finish();
}

// Maps a function's name to the error code it should fail with. InjectedFailure looks only for the
// presence of the name, so an entry with code 0 still makes that function fail.
bool ReadFailures(const Json::Value& v, std::string& error, std::map<std::string, int>& out)
{
    if (!v.isObject()) {
        error = "failures: is not an object";
        return false;
    }
    for (const std::string& function : v.getMemberNames()) {
        if (!v[function].isIntegral()) {
            error = "failures." + function + " must be an integer error code";
            return false;
        }
        out[function] = v[function].asInt();
    }
    return true;
}

} // namespace

// Returns 0, or -1 with a message in `error`. The result is built in a local Description and moved
// out at the end, so `out` is unchanged after a failure. An empty object is valid and gives the
// defaults.
int ParseDescription(const std::string& text, Description& out, std::string& error)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string parse_error;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &parse_error)) {
        error = "not JSON: " + parse_error;
        return -1;
    }
    Description d;
    // The reader refers to `root` and writes to the same `error` as the callbacks and section
    // readers below, so whichever fails first has to stop the others.
    ObjectReader r(root, "description", error);
    r.List("users", [&](const Json::Value& v, const std::string& where) {
        d.users.emplace_back();
        return ReadUser(v, where, error, d.users.back());
    });
    r.List("groups", [&](const Json::Value& v, const std::string& where) {
        d.groups.emplace_back();
        return ReadGroup(v, where, error, d.groups.back());
    });
    r.Text("admin_group", d.admin_group);
    r.Text("code_page", d.code_page);
    r.Flag("portable", d.portable);
    r.List("shares", [&](const Json::Value& v, const std::string& where) {
        d.shares.emplace_back();
        return ReadShare(v, where, error, d.shares.back());
    });
    r.List("volumes", [&](const Json::Value& v, const std::string& where) {
        d.volumes.emplace_back();
        return ReadVolume(v, where, error, d.volumes.back());
    });
    r.List("clients", [&](const Json::Value& v, const std::string& where) {
        d.clients.emplace_back();
        return ReadSyncClient(v, where, error, d.clients.back());
    });
    // The section readers report failure by their return value and do not change the state of `r`,
    // so `ok` carries it from here on. Without it, a bad "directory" could be followed by a bad
    // "relay" whose message would overwrite the first.
    bool ok = r.ok();
    if (const Json::Value* v = ok ? r.Object("home_service") : nullptr)
        ok = ReadHomeService(*v, error, d.home_service);
    if (const Json::Value* v = ok ? r.Object("directory") : nullptr)
        ok = ReadDirectory(*v, error, d.directory);
    if (const Json::Value* v = ok ? r.Object("kv_files") : nullptr)
        ok = ReadKvFiles(*v, error, d.kv_files);
    if (const Json::Value* v = ok ? r.Object("service_ports") : nullptr)
        ok = ReadServicePorts(*v, error, d.service_ports);
    if (const Json::Value* v = ok ? r.Object("sharing") : nullptr)
        ok = ReadSharing(*v, error, d.sharing);
    if (const Json::Value* v = ok ? r.Object("relay") : nullptr)
        ok = ReadRelay(*v, error, d.relay);
    if (const Json::Value* v = ok ? r.Object("failures") : nullptr)
        ok = ReadFailures(*v, error, d.failures);
    // `ok` comes first for the same reason: after a failed section, Finish could still find an
    // unknown member and replace the message.
    if (!ok || !r.Finish())
        return -1;
    out = std::move(d);
    return 0;
}

// The counterpart of ParseDescription. Its member names must match those the readers ask for,
// because a name they do not know makes the saved file unreadable. A new field therefore has to be
// added on both sides.
std::string FormatDescription(const Description& d)
{
    Json::Value root(Json::objectValue);
    // The explicit array type makes an empty list come out as [], since an untouched value would
    // be written as null and List refuses null. The reference stays valid while further members
    // are added to `root`.
    Json::Value& users = root["users"] = Json::Value(Json::arrayValue);
    for (const User& u : d.users) {
        Json::Value v;
        v["name"] = u.name;
        v["uid"] = u.uid;
        v["gid"] = u.gid;
        v["home"] = u.home;
        v["kind"] = u.kind;
        // The cast picks the 64-bit constructor of Json::Value, whatever integer type the field
        // has.
        v["expire"] = Json::Int64(u.expire);
        v["password_free"] = u.password_free;
        users.append(v);
    }
    Json::Value& groups = root["groups"] = Json::Value(Json::arrayValue);
    for (const Group& g : d.groups) {
        Json::Value v;
        v["name"] = g.name;
        v["gid"] = g.gid;
        v["kind"] = g.kind;
        v["members"] = Json::Value(Json::arrayValue);
        for (const std::string& m : g.members)
            v["members"].append(m);
        groups.append(v);
    }
    root["admin_group"] = d.admin_group;
    root["code_page"] = d.code_page;
    root["portable"] = d.portable;
    Json::Value& shares = root["shares"] = Json::Value(Json::arrayValue);
    for (const Share& s : d.shares) {
        Json::Value v;
        v["name"] = s.name;
        v["comment"] = s.comment;
        v["path"] = s.path;
        v["status"] = s.status;
        v["rw"] = s.rw;
        v["ro"] = s.ro;
        v["na"] = s.na;
        v["default_key"] = s.default_key;
        v["enc_path"] = s.enc_path;
        shares.append(v);
    }
    Json::Value& volumes = root["volumes"] = Json::Value(Json::arrayValue);
    for (const Volume& vol : d.volumes) {
        Json::Value v;
        v["path"] = vol.path;
        v["type"] = vol.type;
        v["number"] = vol.number;
        v["free"] = Json::UInt64(vol.free_bytes);
        v["fs"] = vol.fs;
        v["share_bin"] = vol.share_bin;
        v["device"] = vol.device;
        v["mounted"] = vol.mounted;
        v["writable"] = vol.writable;
        volumes.append(v);
    }
    Json::Value& home = root["home_service"];
    home["local"] = d.home_service.local;
    home["domain"] = d.home_service.domain;
    home["ldap"] = d.home_service.ldap;
    Json::Value& dir = root["directory"];
    dir["ldap_bound"] = d.directory.ldap_bound;
    dir["ldap_domain"] = d.directory.ldap_domain;
    dir["ldap_uri"] = d.directory.ldap_uri;
    dir["ldap_login_suffix"] = d.directory.ldap_login_suffix;
    dir["domain_joined"] = d.directory.domain_joined;
    dir["domain_name"] = d.directory.domain_name;
    dir["domain_sid"] = d.directory.domain_sid;
    // Left out when empty, which reads back as empty, so WINIQuery1 goes on deriving both flags
    // from domain_joined.
    if (!d.directory.domain_flags.empty()) {
        dir["domain_flags"] = Json::Value(Json::arrayValue);
        for (int flag : d.directory.domain_flags)
            dir["domain_flags"].append(flag);
    }
    dir["workgroup"] = d.directory.workgroup;
    dir["trusted_domains"] = Json::Value(Json::arrayValue);
    for (const std::string& t : d.directory.trusted_domains)
        dir["trusted_domains"].append(t);
    // The object type is set explicitly so that an empty map is written as {}, which ReadKvFiles
    // accepts, and not as null.
    Json::Value& files = root["kv_files"] = Json::Value(Json::objectValue);
    for (const auto& [file, keys] : d.kv_files)
        for (const auto& [key, value] : keys)
            files[file][key] = value;
    Json::Value& service_ports = root["service_ports"] = Json::Value(Json::objectValue);
    for (const auto& [service, ports] : d.service_ports) {
        service_ports[service] = Json::Value(Json::arrayValue);
        for (int port : ports)
            service_ports[service].append(port);
    }
    Json::Value& relay = root["relay"];
    relay["running"] = d.relay.running;
    relay["id"] = d.relay.id;
    relay["status"] = d.relay.status;
    relay["detail"] = d.relay.detail;
    relay["aliases"] = Json::Value(Json::arrayValue);
    for (const RelayAlias& alias : d.relay.aliases) {
        Json::Value v;
        v["name"] = alias.name;
        v["state"] = alias.state;
        v["detail"] = alias.detail;
        relay["aliases"].append(v);
    }
    Json::Value& sharing = root["sharing"];
    sharing["external_address"] = d.sharing.external_address;
    sharing["external_http_port"] = d.sharing.external_http_port;
    sharing["external_https_port"] = d.sharing.external_https_port;
    sharing["https"] = d.sharing.https;
    sharing["admin_http_port"] = d.sharing.admin_http_port;
    sharing["admin_https_port"] = d.sharing.admin_https_port;
    // An empty list is written as [], which passes the pair check in ReadSharing.
    sharing["remote_connection"] = Json::Value(Json::arrayValue);
    for (const std::string& text : d.sharing.remote_connection)
        sharing["remote_connection"].append(text);
    sharing["links"] = Json::Value(Json::arrayValue);
    for (const SharingLink& link : d.sharing.links) {
        Json::Value v;
        v["kind"] = link.kind;
        v["owner"] = link.owner;
        v["path"] = link.path;
        v["id"] = link.id;
        sharing["links"].append(v);
    }
    Json::Value& clients = root["clients"] = Json::Value(Json::arrayValue);
    for (const SyncClient& c : d.clients) {
        Json::Value v;
        v["id"] = c.id;
        v["session_id"] = c.session_id;
        v["user"] = c.user;
        v["ip"] = c.ip;
        v["name"] = c.name;
        v["login_time"] = c.login_time;
        v["status"] = c.status;
        v["relay"] = c.relay;
        clients.append(v);
    }
    Json::Value& failures = root["failures"] = Json::Value(Json::objectValue);
    for (const auto& [function, code] : d.failures)
        failures[function] = code;

    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    // writeString ends without a line break, so one is added to finish the file's last line.
    return Json::writeString(writer, root) + "\n";
}

} // namespace appliance
