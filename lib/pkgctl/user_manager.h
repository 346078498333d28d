// UserManager: the package's user, session and profile database, one SQLite
// file ("user-db.sqlite" in the sync data root) shared by every process of
// the package. Static members only.
//
// Every statement runs under the lock: UserManager::mutex (threads of this
// process) and an exclusive flock on "/tmp/user-mgr-lock-file" (processes),
// taken together by MutexFlockGuard. The lock file is the effective user's
// own 0600 file (foundation/private_file.h): no other user can open it, so
// none can hold a flock that stalls the package. The mutex is not recursive: nothing
// that takes the lock may be called while it is held. Functions documented
// as "no lock" are for callers that hold it (inside a transaction).
//
// Every value reaches SQL as a bound parameter. Every operation returns -1
// while the database is closed.
//
// Results: single-row lookups 1 found / 0 none / -1 error; GetUser and
// GetShareUser 0 whether found or not (the record's name stays empty when
// not) and -1 on error; everything else 0 / -1. Log lines go to the Logger
// under "user_mgr_debug" as "[ERROR] user-mgr(<line>): ...".
#pragma once

#include <pthread.h>
#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pkgctl/user_records.h"

class UserManager {
public:
    UserManager() = delete;

    // --- opening, closing, transactions, quoting, rows ---

    // Opens (creating when missing, mode 0600: db/store_file.h) the database
    // at db_path with its schema, its three config rows and the internal
    // profile, then the lock file.
    // 0 at once when already open; -1 with every static unchanged on failure.
    // In a child made by fork() the inherited database counts as not open:
    // the child opens its own connection and lock file (an inherited lock
    // descriptor would share its flock with the parent).
    static int Initialize(const std::string& db_path);
    // Closes the database and the lock file (also one left open by Close):
    // afterwards the manager is fully closed and Initialize opens it anew.
    // Nothing when closed. A forked child only forgets what it inherited
    // (the parent's lock is untouched).
    static void Destroy();
    // Closes the database only: the lock file stays open until Destroy or
    // the next Initialize. The connection is closed even when the lock file
    // cannot be locked (then under the mutex alone), so no manager is left
    // half-closed.
    static void Close();
    static bool IsOpen();

    // "BEGIN TRANSACTION;", "END TRANSACTION;", "ROLLBACK TRANSACTION;".
    // No lock: the caller holds what it needs. 0 / -1.
    static int BeginTransaction();
    static int EndTransaction();
    static int RollbackTransaction();

    // The text as an SQL literal ('it''s' for it's); "''" when formatting fails.
    static std::string SqlQuote(const std::string& text);

    // Reads the current row (name, id, view_id, attribute, uid, gid,
    // user_type, watch_path). A Share row must be named "@..."; the name is
    // stored without "@". Otherwise -1 (the other fields filled all the same).
    static int ReadUserRow(sqlite3_stmt* stmt, UserInfo& out);
    // All rows into a new list that replaces `out` at the end (0); rows that
    // ReadUserRow refuses are left out. -1 on a step error, `out` untouched.
    static int ReadUserRows(sqlite3_stmt* stmt, std::list<UserInfo>& out);
    // The same; also counts every row stepped over, refused ones included,
    // in `read`, and leaves the last one's row id in `last_id` (both
    // untouched on failure, `last_id` also when there was no row).
    static int ReadUserRows(sqlite3_stmt* stmt, std::list<UserInfo>& out, int& read, uint64_t& last_id);

    // --- lookups ---

    // The row of that name (case ignored) that is not a Share user.
    static int GetUser(const std::string& name, UserInfo& out);
    // The Share row "@" + share_name; out.name comes back without "@".
    static int GetShareUser(const std::string& share_name, UserInfo& out);
    // The row that owns the view: 1 / 0 / -1.
    static int GetUserByDefaultView(uint64_t view_id, UserInfo& out);
    static int GetUserByDefaultViewNoLock(uint64_t view_id, UserInfo& out);  // no lock
    static int EnumUser(std::list<UserInfo>& out);
    static int EnumUser(int user_type, std::list<UserInfo>& out);
    // One page ("LIMIT limit OFFSET offset", limit taken as unsigned); all
    // rows or only non-Share rows. offset then grows by out.size(), also
    // after a failure.
    static int EnumUser(std::list<UserInfo>& out, int limit, unsigned& offset, bool exclude_shares);
    static int EnumShareUser(std::list<UserInfo>& out);
    // Up to `limit` rows (all types) whose row id is above `after_id`, by
    // row id, into `out` (rows ReadUserRow refuses are left out).
    // `after_id` moves to the last row read, refused ones included, so a
    // walk that asks again neither skips nor repeats a row when rows are
    // removed behind it, nor stops at rows it cannot read. The number of
    // rows read, refused ones included; -1 on failure (`out` and
    // `after_id` untouched). No lock.
    static int EnumUserAfterNoLock(uint64_t& after_id, int limit, std::list<UserInfo>& out);
    // Rows with (attribute & 9) == 0. mode & 3: 1 without Share users,
    // 2 only Share users, 0 or 3 all.
    static int GetEnabledCount(int& count, int mode);
    // One record per user row (replaces out on success).
    static int CollectUserData(std::vector<UserSessionCount>& out);

    // --- self-check (user_self_check.cpp) ---
    //
    // Brings the rows in line with the appliance. A row is removed only on
    // a definite answer (the account, share or folder does not exist, or
    // the account was made anew with another uid); when the platform or the
    // file system cannot answer, the row is kept unchanged.

    // The directory-service passes, then CheckUser in one transaction held
    // under the lock throughout: 0 with the views of removed rows appended
    // to `removed`; -1 (logged) when a step failed; a failure inside the
    // transaction rolls all of it back, and `removed` must then be ignored.
    static int SelfCheck(std::list<uint64_t>& removed);
    // LDAP rows (type 2) / domain rows (type 3) and their sessions deleted
    // when the appliance is not bound / joined; otherwise the home-service
    // pass. 0; -1 (logged) on failure or when the platform cannot say
    // (nothing changed).
    static int CheckLdapService();
    static int CheckDomainService();
    // Rows of the type get attribute bit 4 and lose their sessions while
    // the home-folder service is off. 0; -1 as above.
    static int CheckLdapHomeService();
    static int CheckDomainHomeService();
    // Every row, page by page by row id, through the check of its type.
    // No lock: inside SelfCheck's transaction. 0 / -1.
    static int CheckUser(std::list<uint64_t>& removed);
    // One row against the platform: refreshed, kept, or removed (its view
    // appended). No lock. 0 / -1 (a statement failed).
    static int CheckNormalUser(const UserInfo& user, std::list<uint64_t>& removed);
    static int CheckLdapDomainUser(const UserInfo& user, std::list<uint64_t>& removed);
    static int CheckShareUser(const UserInfo& user, std::list<uint64_t>& removed);

    // --- user changes (user_changes.cpp) ---
    //
    // Names are matched without regard to case; a Share user is stored as
    // "@" + share name. A change that matches no row is no error (0).
    // Operations that run more than one statement do so in one transaction:
    // a failing step rolls all of them back.

    // The folder an account syncs. share: `what` is a share name, opened
    // from the platform, and `path` its folder; otherwise `what` is a home
    // folder, resolved, and `path` its "/Tarnwell" folder. 0; -1 (logged,
    // path untouched).
    static int GetWatchPath(const std::string& what, std::string& path, bool share);
    // Adds the account `name` (type 1: "@" + share name) with a new view
    // id from the 'view_id' counter, under one lock from the account facts
    // to the view's creation. The facts come from the cache daemon
    // (use_cache) or the platform. 1 added (counter raised by one, view
    // store created; a view that cannot be created only warns); 0 when the
    // name is already present (nothing changed); -1 when the account or its
    // watch path cannot be had, the row cannot be written or read back
    // (nothing written), or a type-1 name is not "@" + a share name.
    static int AddUser(const std::string& name, int user_type, bool use_cache);
    static int AddShareUser(const std::string& share);  // AddUser("@" + share, 1, true)
    // attribute |= 2 (by_system) or 1 for the row `name`; Enable clears it.
    static int DisableUser(const std::string& name, bool by_system);
    static int EnableUser(const std::string& name, bool by_system);
    static int DisableShareUser(const std::string& share, bool by_system);
    static int EnableShareUser(const std::string& share, bool by_system);
    // attribute |= 4 (directory service off) for an LDAP or domain row
    // `name`; Enable clears it. Local and Share rows are left alone.
    static int DisableUser(const std::string& name);
    static int EnableUser(const std::string& name);
    static int SetUserAttribute(const std::string& name, int attribute);
    // Overwrite columns of the row that owns the view.
    static int UpdateUserAttrAndGid(uint64_t view_id, int attribute, unsigned gid);
    static int UpdateWatchPath(uint64_t view_id, const std::string& path);
    static int UpdateUserAttrAndGidNoLock(uint64_t view_id, int attribute, unsigned gid);  // no lock
    static int UpdateWatchPathNoLock(uint64_t view_id, const std::string& path);           // no lock
    // Every row of the type: attribute |= 4 and their sessions deleted.
    static int DisableUserByUserType(int user_type);
    // Every row of the type and their sessions deleted (the two are one).
    static int DeleteUserByUserType(int user_type);
    static int RemoveUser(int user_type);
    // The row `name` that is not a Share row, and its sessions.
    static int RemoveUser(const std::string& name);
    // The same deletions for `user` (not a Share row), without the lock or
    // a transaction: for a caller inside its own transaction.
    static int RemoveUserNoTransaction(const UserInfo& user);
    // The Share row and its view's customized rotation count.
    static int RemoveShareUser(const std::string& share);
    // The same deletions without the lock or a transaction.
    static int RemoveShareUserNoTransaction(const std::string& share);
    static int RenameUser(const std::string& old_name, const std::string& new_name);
    static int RenameShareUser(const std::string& old_share, const std::string& new_share);

    // --- profiles ---

    static int GetAllProfiles(std::vector<ProfileInfo>& out);
    // profile id -> each user it applies to (by user / by the user's view).
    static int GetProfileUserMap(std::multimap<uint64_t, UserInfo>& out);
    static int GetProfileViewMap(std::multimap<uint64_t, UserInfo>& out);
    static int GetUserProfileIds(uint64_t user_id, std::vector<uint64_t>& out);
    // Every (user_id, profile_id) of profile_apply_table.
    static int GetProfileApplyPairs(std::vector<std::pair<uint64_t, uint64_t>>& out);
    // Adds/updates `modified`, then removes `removed`, in one transaction
    // under the lock: all or nothing.
    static int CommitProfiles(const std::vector<ModifiedProfile>& modified, const std::vector<uint64_t>& removed);
    // The steps of CommitProfiles; no lock, for use inside its transaction.
    static int ModifyProfile(const std::vector<ModifiedProfile>& modified);
    static int AddProfile(const ModifiedProfile& entry);
    // Replaces name and context and the profile's user list; an existing
    // profile keeps its attribute (a new id gets 0).
    static int UpdateProfile(const ModifiedProfile& entry);
    static int RemoveProfile(const std::vector<uint64_t>& ids);
    static int RemoveProfileById(uint64_t id);  // profile_apply_view_table rows stay
    // Links every profile with (attribute & mask) != 0 to the view.
    static int ApplyProfilesToView(uint64_t view_id, int mask);
    static int RemoveProfileApplyView(uint64_t view_id);

    // --- rotation counts (view 0 = all user homes) ---

    static int GetCustomizedRotateCount(uint64_t view_id, int& count);  // 1 / 0 / -1
    static int InsertCustomizedRotateTable(uint64_t view_id, int count);  // replaces a row
    static int DeleteCustomizedRotateTable(uint64_t view_id);
    // Every row into `out` (cleared first): 0; -1 with `out` empty.
    static int EnumCustomizedRotateTable(std::map<uint64_t, int>& out);
    // Gives a new view its rotation count: "surveillance" 0 (stored for its
    // view), else the homes' count for non-Share users, else the package
    // default (32 when that cannot be read). Always 0.
    static int UpdateRotateCountForNewView(UserInfo user);

    // --- sessions (a session id is 32 lower-case hexadecimal digits) ---

    // The session with its user: 1 (sess_id, client, ip, ctime, group_id
    // and the user's name as stored, a Share user's with its "@", view_id,
    // attribute, uid, gid, user_type, watch_path; the session attribute and
    // the user's row id stay 0), 0 when no joined row has that id (INFO
    // line), -1 on error.
    static int GetSession(const std::string& sess_id, SessionInfo& out);
    // A session of the user (exact name, a Share user as "@name"), with a
    // new id in sess_id: 0; kNoSuchUser when no user row has that name
    // (nothing stored, sess_id untouched); -1 on error.
    static int CreateSession(const std::string& user_name, const std::string& client, const std::string& ip,
                             std::string& sess_id);
    // Gives the session a new id (new_sess_id) and client text: 0;
    // kNoSuchSession when no session has old_sess_id (new_sess_id
    // untouched); -1 on error.
    static int UpdateClient(const std::string& old_sess_id, const std::string& client, std::string& new_sess_id);
    // One session / every session of a user / every session. 0 also when
    // nothing matched; -1 on error.
    static int RemoveSession(const std::string& sess_id);
    static int RemoveUserSessions(const std::string& user_name);
    static int RemoveSession();
    static int GetSessionCount(int& count);
    static int GetSessionCount(const std::string& user_name, int& count);
    // One page of sessions, appended to `out` (earlier entries stay), ordered
    // by sort_by, one of kSessionSortColumns (kAllSessionSortColumns for the
    // all-users form), ascending or descending. offset grows by the number
    // of entries appended, also after a step error (-1 with the rows read so
    // far). Any other sort_by: -1 before any statement, out and offset
    // untouched. Names come without a Share user's "@"; the session
    // attribute stays 0.
    static int EnumSession(const std::string& user_name, std::list<SessionInfo>& out, unsigned limit,
                           unsigned& offset, const std::string& sort_by, bool descending);
    static int EnumSession(std::list<SessionInfo>& out, unsigned limit, unsigned& offset, const std::string& sort_by,
                           bool descending);
    // Appends the text to `seed`.
    static void AddSeed(const std::string& text);
    // The next session id from 16 random bytes and `seed`; the id becomes
    // the seed. "" (seed untouched) when no random bytes can be had. The
    // caller holds the lock.
    static std::string NewSessionId();

    // Check passes, no lock (the caller holds the database for itself). Each
    // reads every session first, then runs one statement per session and
    // stops at the first failure with -1.
    // UpdateSession: asks the cache daemon for each session's user: unknown
    // -> the session goes; expired -> session bit 1 set; else cleared. A
    // daemon that cannot be reached ends the pass with -1 and no session
    // touched from then on (an outage is no proof that users are gone).
    static int UpdateSession();
    // UpdateSessionFromUser: by the owner of the session user's view: none
    // -> the session goes; a Share user whose folder cannot be opened from
    // the platform -> it goes; one in normal status that gives the
    // session's user name read-write access -> bit 1 cleared, else set;
    // other owners: nothing.
    static int UpdateSessionFromUser();
    // Both passes in turn; -1 when either fails.
    static int CheckSessions();

    // Results besides 0 and -1.
    static constexpr int kNoSuchUser = -2;
    static constexpr int kNoSuchSession = -2;
    // Columns a page of sessions may be sorted by.
    static const std::vector<std::string> kSessionSortColumns;
    static const std::vector<std::string> kAllSessionSortColumns;

    // --- statics ---
    static sqlite3* db;             // null while closed
    static pthread_mutex_t mutex;   // statically initialised, never destroyed
    static int lock;                // lock file descriptor; -1 while closed
    static std::string seed;        // session-id generator seed
    static bool g_is_cached;        // false on open and close; nothing reads it
};
