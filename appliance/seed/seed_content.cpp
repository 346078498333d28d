/*
 * Turns a JSON content source into bytes, and writes bytes to files with the stores' folder and
 * file modes. HasContent should be asked before ReadContent, which takes content_file for granted
 * when the other two keys are missing. Writing makes the parent folders, opens the file, sets its
 * mode, writes and closes; a failure in any step fails the whole call.
 */
#include "seed_content.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/fd_io.h"
#include "pkgctl/db/store_file.h"

namespace fs = std::filesystem;

bool HasContent(const Json::Value& source)
{
    return source.isObject() &&
           (source.isMember("content") || source.isMember("content_base64") || source.isMember("content_file"));
}

bool ReadContent(const Json::Value& source, const std::string& base_dir, std::string& bytes, std::string& error)
{
    // The first key present wins, in the order content, content_base64, content_file; the others
    // are then ignored.
    if (source.isMember("content")) {
        bytes = source["content"].asString();
        return true;
    }
    if (source.isMember("content_base64")) {
        std::string text = source["content_base64"].asString();
        // Three bytes for each four characters plus one spare group: 8 characters get room for 9
        // bytes and decode to at most 6.
        std::string out((text.size() / 4 + 1) * 3, '\0');
        EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
        int n = 0, tail = 0;
        EVP_DecodeInit(ctx);
        // EVP_DecodeUpdate gives -1 for bad input and 0 when it has met the end of the data, so 0
        // must pass. EVP_DecodeFinal refuses an incomplete last group.
        bool ok = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                   reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) >= 0 &&
                  EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
        EVP_ENCODE_CTX_free(ctx);
        if (!ok) {
            error = "content_base64 is not base64";
            return false;
        }
        out.resize(n + tail);
        bytes = out;
        return true;
    }
    std::string path = source["content_file"].asString();
    // With base_dir "/s", "a/b.bin" becomes "/s/a/b.bin". An empty path stays empty and fails to
    // open.
    if (!path.empty() && path[0] != '/')
        path = base_dir + "/" + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read content_file " + path;
        return false;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    bytes = buf.str();
    return true;
}

bool MakeStoreFolders(const std::string& path)
{
    if (path.empty())
        return true;  // the working folder
    std::error_code ec;
    fs::path made;
    for (const fs::path& part : fs::path(path)) {
        made /= part;
        // EEXIST is normal for the parts already there, starting with "/" of an absolute path. A
        // plain file as the last part gives it too, which the final is_directory check catches.
        if (mkdir(made.c_str(), db::kStoreFolderMode) != 0 && errno != EEXIST)
            return false;
    }
    return fs::is_directory(path, ec);
}

bool WriteFileWithParents(const std::string& path, const std::string& bytes, std::string& error)
{
    const int fd = MakeStoreFolders(fs::path(path).parent_path().string())
                       ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, db::kStoreFileMode)
                       : -1;
    // fchmod: a file written before keeps no wider mode.
    bool ok = fd >= 0 && fchmod(fd, db::kStoreFileMode) == 0 && WriteAll(fd, bytes.data(), bytes.size());
    // close can report a write error that came late, so its result counts as well.
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}
