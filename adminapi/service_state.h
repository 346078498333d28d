// Service state, relay and diagnose: whether the package may be used now,
// the package status page, the relay information, the recovery from a
// disk-full freeze and the diagnose pack (actions in service_state.cpp).
#pragma once

#include <json/value.h>
#include <string>

// The disk-full freeze list exists as root's file (some volume is frozen).
bool IsDiskFullFrozen();

// The relay members of a status reply: "vsrv_enable" (always true),
// "vsrv_id", "vsrv_ddns" (a fixed placeholder), "vsrv_status" ("--" when the
// status is empty, else status, a blank and the detail), "vsrv_alias_name"
// and "vsrv_alias_err" (the localised alias error, or ""). With the relay
// switched off only "vsrv_enable" and "vsrv_status" say anything. 0; -1
// with nothing written when the relay is on and its daemon does not answer.
int GetRelayInfo(Json::Value& out);

// The localised text for an alias state: "error_not_found" and
// "error_inused" give the "relayservice_err_alias_not_found" text ("" when
// the bundle has none); any other state "".
std::string GetRelayErrorText(const std::string& alias_state);
