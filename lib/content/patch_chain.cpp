#include "content/patch_chain.h"

#include "content/delta/delta_file_reader.h"
#include "content/file_decrypt.h"
#include "foundation/file_ops.h"
#include "foundation/logger.h"
#include "foundation/temp_file.h"
#include "foundation/temp_path.h"

#include <unistd.h>

namespace {

const char kComponent[] = "nq_file_util_debug";

// A new empty file in dir (mode 0600, exclusive, never through a link),
// owned by `file`. Not synced: it is rewritten at once, and a sync of each
// new name costs more than a whole patch pass on a busy disk.
bool MakeWorkFile(const std::string& dir, TempFile& file)
{
    ustring path;
    int fd = FSCreateTempFile(dir, path);
    if (fd < 0)
        return false;
    close(fd);
    return file.Adopt(path) == 0;
}

// Decrypts one stored piece into a new temporary file of dir (mode 0600).
bool DecryptPiece(const std::string& src, const std::string& key, const std::string& dir, TempFile& plain)
{
    if (!MakeWorkFile(dir, plain)) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): PatchFile: FSCreateTempPath in (%s) failed\n", __LINE__,
                    dir.c_str());
        return false;
    }
    if (DecryptFile(src, plain.GetPath().c_str(), key, false) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): PatchFile: DecryptFile (%s -> %s) failed\n", __LINE__,
                    src.c_str(), plain.GetPath().c_str());
        return false;
    }
    return true;
}

}  // namespace

int PatchFile(const std::string& base, const std::vector<std::string>& deltas, const std::string& key,
              const std::string& dir, std::string& out)
{
    // Every file made here is a TempFile: whatever is not explicitly kept
    // is removed when this function returns, on every path.
    TempFile plain_base{ustring(dir)};
    std::vector<TempFile> plain_deltas;
    std::string basis = base;
    std::vector<std::string> chain = deltas;
    if (!key.empty()) {
        if (!DecryptPiece(base, key, dir, plain_base))
            return -1;
        basis = plain_base.GetPath().c_str();
        plain_deltas.reserve(deltas.size());  // no reallocation: the elements own files
        chain.clear();
        for (const std::string& delta : deltas) {
            plain_deltas.emplace_back(ustring(dir));
            if (!DecryptPiece(delta, key, dir, plain_deltas.back()))
                return -1;
            chain.push_back(plain_deltas.back().GetPath().c_str());
        }
    }

    TempFile current{ustring(dir)};  // the latest pass's output; none yet
    std::string cur = basis;
    for (size_t i = chain.size(); i-- > 0;) {
        TempFile next{ustring(dir)};
        if (!MakeWorkFile(dir, next)) {
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): PatchFile: FSMktemp in (%s) failed.\n", __LINE__,
                        dir.c_str());
            return -1;
        }
        Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): patch from %s + %s -> %s\n", __LINE__, cur.c_str(),
                    chain[i].c_str(), next.GetPath().c_str());
        DeltaFileReader reader;
        reader.SetFiles(chain[i], cur);
        reader.AddOutput(next.GetPath().c_str());
        if (reader.Run() < 0) {
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): DeltaFileReader failed\n", __LINE__);
            return -1;
        }
        // The previous intermediate (or decrypted piece) is used up.
        current = next;
        cur = current.GetPath().c_str();
        if (!plain_deltas.empty())
            plain_deltas[i].Remove();
        if (!key.empty() && i + 1 == chain.size())
            plain_base.Remove();
    }

    if (!chain.empty()) {
        current.Keep();
        out = cur;
    } else if (!key.empty()) {
        plain_base.Keep();
        out = basis;
    } else {
        // Nothing to apply: the caller still gets a file of its own, never
        // the stored base.
        ustring copy;
        if (FSCopyToTempFile(base, dir, copy) != 0) {
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): PatchFile: FSCopy failed.(%s -> %s)\n", __LINE__,
                        base.c_str(), copy.c_str());
            return -1;
        }
        out = copy.c_str();
    }
    return 0;
}
