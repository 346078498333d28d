/*
 * Rewrites a version given as a list of successive contents into one with a base and deltas. Each
 * content is written to a temporary folder, and each one after the first is encoded as a delta
 * against a signature of its predecessor. The expanded JSON names delta files in that folder, so
 * the DeltaChain object must outlive their use: its destructor removes them.
 */
#include "seed_delta_chain.h"

#include <cstdlib>
#include <filesystem>

#include "content/delta/simple_file_reader.h"
#include "foundation/md5_hex.h"
#include "seed_content.h"

namespace fs = std::filesystem;

DeltaChain::~DeltaChain()
{
    // Empty until Expand has made the folder. The error_code form keeps a failed removal from
    // throwing out of the destructor.
    if (!work_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(work_dir_, ec);
    }
}

bool DeltaChain::Expand(const Json::Value& version, const std::string& base_dir, Json::Value& expanded,
                        std::string& error)
{
    const Json::Value& chain = version["delta_chain"];
    if (!chain.isArray() || chain.empty()) {
        error = "delta_chain must list at least one content";
        return false;
    }
    // Expand sets base and deltas itself, and a direct content would compete with the chain.
    for (const char* other : {"base", "deltas", "content", "content_base64", "content_file"}) {
        if (version.isMember(other)) {
            error = std::string("delta_chain cannot be given with ") + other;
            return false;
        }
    }
    std::string tmpl = fs::temp_directory_path().string() + "/tw-seed-chain-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        error = "cannot make a working folder for delta_chain";
        return false;
    }
    // Taken over only once mkdtemp has filled in the name, and before any later step can fail, so
    // the destructor also cleans up after an early return.
    work_dir_ = tmpl;
    expanded = version;
    expanded.removeMember("delta_chain");
    expanded["deltas"] = Json::Value(Json::arrayValue);
    std::string bytes;
    std::string previous;  // file of the content before this one
    // Three contents give entry 0 as the base and two deltas, from 0 to 1 and from 1 to 2.
    for (Json::ArrayIndex i = 0; i < chain.size(); ++i) {
        if (!HasContent(chain[i])) {
            error = "delta_chain entry " + std::to_string(i) + " is not a content source";
            return false;
        }
        const std::string current = work_dir_ + "/content" + std::to_string(i);
        if (!ReadContent(chain[i], base_dir, bytes, error) || !WriteFileWithParents(current, bytes, error))
            return false;
        if (i == 0) {
            // The base keeps its original source, so a relative content_file in it still needs the
            // same base_dir.
            expanded["base"] = chain[i];
        } else {
            const std::string signature = work_dir_ + "/signature" + std::to_string(i);
            const std::string delta = work_dir_ + "/delta" + std::to_string(i);
            SimpleFileReader sign;
            sign.SetSource(previous);
            sign.EnableSignature(signature, 0, 0);
            SimpleFileReader encode;
            encode.SetSource(current);
            encode.EnableDelta(delta, signature);
            // The order matters: encoding reads the signature file that `sign` writes, and `||`
            // skips it when signing failed.
            if (sign.Run() != 0 || encode.Run() != 0) {
                error = "cannot make the delta of delta_chain entry " + std::to_string(i);
                return false;
            }
            Json::Value entry(Json::objectValue);
            entry["content_file"] = delta;  // absolute, so base_dir does not apply
            if (chain[i].isMember("object_id"))
                entry["object_id"] = chain[i]["object_id"];
            expanded["deltas"].append(entry);
        }
        previous = current;
    }
    // `bytes` still holds the last entry, so size and hash describe the content the whole chain
    // leads to.
    size_ = bytes.size();
    hash_ = MD5Hex(bytes);
    return true;
}
