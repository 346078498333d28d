/*
 * Runs the openssl, rdiff and cmp command-line tools to make stored chains and to compare files.
 * PeerChain writes the contents in the clear, has rdiff sign one and diff the next against it, and
 * only then lets its store step encrypt the delta in place. The clear copies stay beside the
 * pieces because rdiff needs plain text on both sides. A tool that fails throws out of PeerChain,
 * while OpensslCipher hands the status back.
 */
#include "peer_repository.h"

#include <cstdio>
#include <stdexcept>

#include "content/file_decrypt.h"
#include "foundation/md5_hex.h"

namespace {

// The first `bytes` bytes of text, zero-padded, as hex digits (openssl's
// -K and -iv take the raw key and IV this way).
std::string PaddedHex(const std::string& text, size_t bytes)
{
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < bytes; ++i) {
        // The cast keeps bytes from 0x80 up at two digits; a negative char would widen to ffffff..
        // and be cut to "ff". Text "k" with bytes 32 gives 6b and 62 zeros, and text past `bytes`
        // is dropped.
        snprintf(digits, sizeof digits, "%02x", i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
        hex += digits;
    }
    return hex;
}

constexpr size_t kKeyBytes = 32;     // AES-256
constexpr size_t kIvBytes = 16;      // one AES block
constexpr size_t kShareKeySize = 64; // the platform's key buffer

void Require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what);
}

}  // namespace

std::string ShareKey(const std::string& text)
{
    std::string key = text.substr(0, kShareKeySize);
    key.resize(kShareKeySize, '\0');
    return key;
}

int OpensslCipher(const std::string& in, const std::string& out, const std::string& key, bool decrypt, bool nopad)
{
    std::vector<std::string> argv = {"openssl", "enc", "-aes-256-cbc", "-K", PaddedHex(key, kKeyBytes),
                                     "-iv", PaddedHex(kRepositoryCipherIv, kIvBytes), "-in", in, "-out", out};
    if (decrypt)
        argv.push_back("-d");
    if (nopad)
        argv.push_back("-nopad");
    return RunProgram(argv);
}

Json::Value PeerChain(const std::string& dir, const std::string& name, const std::vector<Bytes>& contents,
                      const std::string& key)
{
    Require(!contents.empty(), "PeerChain needs a content");
    const std::string stem = dir + "/" + name;
    // Stores the piece, encrypted in place when the share is encrypted.
    auto store = [&](const std::string& path) {
        // openssl writes to a second name because it cannot overwrite the file it is reading; the
        // rename keeps `path` valid and drops the plain piece.
        if (!key.empty()) {
            Require(OpensslCipher(path, path + ".enc", key, false) == 0, "openssl enc " + path);
            Require(std::rename((path + ".enc").c_str(), path.c_str()) == 0, "rename " + path);
        }
        Json::Value source;
        source["content_file"] = path;
        return source;
    };

    Json::Value version;
    WriteBytes(stem + ".base", contents[0]);
    WriteBytes(stem + ".v0", contents[0]);  // the plain basis of the first delta
    version["base"] = store(stem + ".base");
    version["deltas"] = Json::arrayValue;
    // Delta i leads from content i-1 to content i, so three contents give d1 and d2, and a single
    // one leaves the empty array set above.
    for (size_t i = 1; i < contents.size(); ++i) {
        const std::string prev = stem + ".v" + std::to_string(i - 1);
        const std::string next = stem + ".v" + std::to_string(i);
        const std::string delta = stem + ".d" + std::to_string(i);
        WriteBytes(next, contents[i]);
        Require(RunProgram({"rdiff", "-f", "signature", prev, stem + ".sig"}) == 0, "rdiff signature");
        Require(RunProgram({"rdiff", "-f", "delta", stem + ".sig", next, delta}) == 0, "rdiff delta");
        version["deltas"].append(store(delta));
    }
    const Bytes& newest = contents.back();
    version["size"] = static_cast<Json::UInt64>(newest.size());
    version["hash"] = MD5Hex(std::string(newest.begin(), newest.end()));
    return version;
}

bool SameBytes(const std::string& a, const std::string& b)
{
    // cmp also exits nonzero when a file is missing, so that counts as different.
    return RunProgram({"cmp", "-s", a, b}) == 0;
}
