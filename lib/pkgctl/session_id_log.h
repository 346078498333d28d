// A session id is a secret of its client: logs show only a prefix, enough
// to tell sessions apart.
#pragma once

#include <string>

// Digits of a session id a log line may show.
constexpr size_t kLoggedSessionIdDigits = 8;

// At most kLoggedSessionIdDigits leading characters of `sess_id` and never
// more than half of it, followed by "..."; "" for "".
std::string SessionIdForLog(const std::string& sess_id);
