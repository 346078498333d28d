// Builds a sync data root from a JSON scenario (format: README.md), playing
// the part of the sync server that writes these stores on the appliance.
// Adds to what the root already holds; the stores are closed afterwards.
#pragma once

#include <json/json.h>

#include <string>

struct SeedOptions {
    std::string root;      // the sync data root (created when missing)
    std::string base_dir;  // relative "content_file" paths start here
};

// 0 on success; -1 with `error` saying what and where. Node ids that the
// scenario did not fix are reported in `ids` as {"<view>": {"<path>": id}}
// for the last node of each path.
int SeedScenario(const Json::Value& scenario, const SeedOptions& options, Json::Value& ids, std::string& error);
