// A stand-in daemon of appliance/daemons/ (memokeepd, ...) run as a child
// process for one test, under the current system root (TARNWELL_ROOT, so
// make the ScratchRoot first).
//
//   StandInDaemon cache("memokeepd", {"get_user=no-ack"});
//   ASSERT_TRUE(cache.Ready());
//   ... talk to it ...
//   std::vector<Json::Value> seen = cache.Records(1);
//   EXPECT_EQ(seen[0]["action"].asString(), "get_user");
//
// `modes` are the daemon's --mode arguments: "MODE" for every request or
// "ACTION=MODE" for one action (README of appliance/daemons lists them).
// SetModes replaces them while the daemon runs (from the next connection
// on), so one daemon can serve a whole table of cases.
// Each record is one request as the daemon saw it: "seq", "action",
// "mode", "header", "hex" (every byte received, header word included),
// "value" (the request as JSON), "reply" (what it answered, as JSON; null
// for none), "error" (a request that did not decode), "refused".
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"

// `json` in the compact form RequestValues gives ("" when it is not JSON).
std::string CompactJson(const std::string& json);

class StandInDaemon {
public:
    StandInDaemon(const std::string& name, const std::vector<std::string>& modes = {},
                  const std::vector<std::string>& extra_args = {});
    StandInDaemon(const StandInDaemon&) = delete;
    StandInDaemon& operator=(const StandInDaemon&) = delete;

    // True once the daemon listens (its socket and pid file exist).
    bool Ready() const { return process_->Ready(); }
    // The records this daemon wrote so far, in the order their connections
    // came in (a record file left by an earlier one is removed at start). Waits (up to 10 s) until
    // there are at least `at_least`: a one-way request may still be on its
    // way when the client returns.
    std::vector<Json::Value> Records(size_t at_least = 0) const;
    // The "value" of each of those records as compact JSON (keys sorted),
    // to compare with CompactJson of the message a test expects.
    std::vector<std::string> RequestValues(size_t at_least = 0) const;
    // RequestValues once the request whose value is `last` (compact JSON,
    // sent after everything the test awaits) has been recorded together
    // with every connection that came in before it; waits up to 10 s, then
    // gives what is there.
    std::vector<std::string> RequestValuesThrough(const std::string& last) const;
    // The modes from the next connection on, in place of those it was
    // started with ({} = normal). A mode the daemon does not have makes it
    // refuse every connection, with "mode_error" in the record.
    void SetModes(const std::vector<std::string>& modes);
    // SIGTERM; its exit status (0 for a clean stop).
    int Stop() { return process_->Stop(); }
    const std::string& RecordPath() const { return record_path_; }

private:
    std::string record_path_;
    std::string modes_path_;
    std::unique_ptr<PeerProcess> process_;
};
