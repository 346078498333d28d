// A version given as a "delta_chain": the successive full contents of one
// file, oldest first, each a content source. It is stored as the oldest
// content as the base plus one delta per later content, each made by the
// delta engine against the signature of the content before it, so the
// newest content is what the chain rebuilds.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

class DeltaChain {
public:
    DeltaChain() = default;
    // Removes the working folder with the made deltas.
    ~DeltaChain();
    DeltaChain(const DeltaChain&) = delete;
    DeltaChain& operator=(const DeltaChain&) = delete;

    // Makes `version` (with "delta_chain") into `expanded`: the same members
    // with "base" (the oldest content) and "deltas" (files in a working
    // folder of this object, so it must live until they are stored). False
    // with `error` on failure.
    bool Expand(const Json::Value& version, const std::string& base_dir, Json::Value& expanded,
                std::string& error);
    // Size and MD5 hex of the newest content.
    uint64_t size() const { return size_; }
    const std::string& hash() const { return hash_; }

private:
    std::string work_dir_;
    uint64_t size_ = 0;
    std::string hash_;
};
