// The package's sync server (mirrord) and its client daemon (peerlinkd) keep
// their own lists of the users and shared folders that sync. Whenever one is
// enabled or disabled both are told: a UserDbRequest with a reply to the
// sync server's user-database socket, then a one-way ClientControlMessage to
// the client daemon's control socket. Each message is one PObject in the
// stream format over a fresh connection, with no header word before it.
//
// Senders of these messages (the web API's privilege, share, batch and
// session actions too) build them here and send them with AskSyncServer and
// SendToClientDaemon, so both daemons always see one form. A sync server
// that answers a negative "result" has refused the change: callers report
// that as a failure and do not tell the client daemon to reload for it.
//
// Failures are logged under "service_ctrl_debug".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/pobject.h"

// "action" of a UserDbRequest.
enum UserDbAction : int {
    kUserDbEnableUser = 0,
    kUserDbEnableShare = 1,
    kUserDbDisableUser = 2,
    kUserDbDisableShare = 3,
    kUserDbDropSession = 4,
};

// The UserType of a shared folder offered for sync.
inline constexpr int kShareUserType = 1;

// {"action": action, "user_name": name, "user_type": user_type} (actions 0
// to 3). `name` is the user's name, or the shared folder's name without a
// leading "@"; `user_type` is the stored UserType (1 for a shared folder),
// also when disabling.
PObject MakeUserDbRequest(int action, const std::string& name, int user_type);
// {"action": 4, "session_id": session_id}: drop one client session.
PObject MakeDropSessionRequest(const std::string& session_id);

// Sends `request` to the sync server's user-database socket
// (SystemPath("/tmp/user_db_handler_sock")) and reads its reply. 0 with
// `result` = the reply's "result" (negative: the sync server refused);
// -1 (result untouched) when the socket cannot be reached, the exchange
// fails, or the reply is not a map with an integer "result". `reply`, when
// given, receives the reply as it came. The request and the reply are
// logged at DEBUG, a "session_id" only by its prefix (SessionIdForLog).
int AskSyncServer(const PObject& request, int64_t& result, PObject* reply = nullptr);

// One element of a reload notice: {"user_name": name, "type": "share" for
// user type 1 else "normal", "action": "enable" or "disable"}.
PObject MakeReloadEntry(const std::string& name, int user_type, bool enable);
// {"action": "reload_list", "user_list": entries}.
PObject MakeReloadMessage(const std::vector<PObject>& entries);
// {"action": "stop"}.
PObject MakeStopMessage();

// SendToClientDaemon's failure when the control socket cannot be reached.
inline constexpr int kClientDaemonUnreachable = -1;
// Sends `message` one-way to the client daemon's control socket
// (SystemPath("/tmp/peerlinkd-control")). 0; kClientDaemonUnreachable; -2
// when the send failed.
int SendToClientDaemon(const PObject& message);

// Tells both daemons that the user (or, for user type 1, the shared folder)
// `name` was enabled or disabled: the UserDbRequest of the change (actions
// by the table: enable 0 / 1 for a shared folder, disable 2 / 3), then a
// reload notice with its one element. 0 when both went through; -1 when the
// sync server cannot be reached or refused (the client daemon is then not
// told), or the client daemon cannot be told (the sync server has already
// applied the change).
int NotifyUserChange(const std::string& name, int user_type, bool enable);
