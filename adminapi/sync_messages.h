// The web API's messages to the package's daemons after a change of
// users or shared folders (forms in pkgctl/user_change_notices.h).
#pragma once

#include <string>

#include "foundation/pobject.h"

// Sends the UserDbRequest {action, name, user_type} to the sync server
// and waits for its reply. The reply's "result" (negative: the sync server
// refused the change; a caller counts it as a failure); -1 (logged) when
// the exchange fails.
int SendUserDbRequest(int action, const std::string& name, int user_type);

// Sends `message` one-way to the client daemon; failures are logged only.
void NotifySyncClient(const PObject& message);
