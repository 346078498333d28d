#include "content/patch_chain.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "content/delta/delta_file_reader.h"
#include "content/file_decrypt.h"
#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "foundation/temp_path.h"

namespace {

const char kComponent[] = "nq_file_util_debug";
// One read and write of the copy of a base that needs no patch.
constexpr size_t kCopyChunk = 1 << 16;

// A file this call made in the held folder: open from its making to the
// end, and removed by descriptor (unlinkat in the held folder) unless kept.
// Not synced: it is rewritten at once, and a sync of each new name costs
// more than a whole patch pass on a busy disk.
class WorkFile {
public:
    WorkFile() = default;
    WorkFile(WorkFile&& other) noexcept
        : dir_(other.dir_), name_(std::move(other.name_)), fd_(std::move(other.fd_))
    {
        other.name_.clear();
    }
    WorkFile& operator=(WorkFile&& other) noexcept
    {
        if (this != &other) {
            Remove();
            dir_ = other.dir_;
            name_ = std::move(other.name_);
            other.name_.clear();
            fd_ = std::move(other.fd_);
        }
        return *this;
    }
    ~WorkFile() { Remove(); }

    // A new empty file (mode 0600, exclusive, never through a link).
    bool Make(const HeldFolder& dir)
    {
        Remove();
        dir_ = dir.fd;
        fd_.Reset(FSCreateTempFileAt(dir.fd, dir.path, name_));
        return fd_.get() >= 0;
    }
    void Remove()
    {
        fd_.Reset(-1);
        if (!name_.empty())
            unlinkat(dir_, name_.c_str(), 0);
        name_.clear();
    }
    // The file stays; its name goes to the caller.
    std::string Keep()
    {
        fd_.Reset(-1);
        return std::exchange(name_, std::string());
    }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }

private:
    int dir_ = -1;
    std::string name_;
    ScopedFd fd_{-1};
};

// A repository file, read only. The repository lies in the package's own
// folder, which only root can change.
ScopedFd OpenStored(const std::string& path)
{
    return ScopedFd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

// Decrypts one stored piece into a new work file of dir.
bool DecryptPiece(const std::string& src, const std::string& key, const HeldFolder& dir, WorkFile& plain)
{
    if (!plain.Make(dir)) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): PatchFile: FSCreateTempPath in (%s) failed\n", __LINE__,
                    dir.path.c_str());
        return false;
    }
    if (DecryptFileToFd(src, plain.fd(), key, false) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): PatchFile: DecryptFile (%s -> %s/%s) failed\n", __LINE__,
                    src.c_str(), dir.path.c_str(), plain.name().c_str());
        return false;
    }
    return true;
}

// The stored base copied whole into a new work file of dir.
bool CopyStored(const std::string& base, const HeldFolder& dir, WorkFile& copy)
{
    const ScopedFd in = OpenStored(base);
    if (in.get() < 0 || !copy.Make(dir))
        return false;
    std::string chunk(kCopyChunk, '\0');
    for (;;) {
        const size_t got = ReadFully(in.get(), chunk.data(), chunk.size());
        if (got > 0 && !WriteAll(copy.fd(), chunk.data(), got))
            return false;
        if (got < chunk.size())
            return errno == ENODATA;  // the end, not a read error
    }
}

}  // namespace

int PatchFile(const std::string& base, const std::vector<std::string>& deltas, const std::string& key,
              const HeldFolder& dir, std::string& out)
{
    // Every file made here is a WorkFile: whatever is not explicitly kept
    // is removed when this function returns, on every path.
    WorkFile plain_base;
    std::vector<WorkFile> plain_deltas;
    ScopedFd stored_base(-1);
    std::vector<ScopedFd> stored_deltas;
    int basis = -1;
    std::vector<int> chain;
    if (!key.empty()) {
        if (!DecryptPiece(base, key, dir, plain_base))
            return -1;
        basis = plain_base.fd();
        plain_deltas.resize(deltas.size());
        for (size_t i = 0; i < deltas.size(); ++i) {
            if (!DecryptPiece(deltas[i], key, dir, plain_deltas[i]))
                return -1;
            chain.push_back(plain_deltas[i].fd());
        }
    } else if (!deltas.empty()) {
        stored_base = OpenStored(base);
        basis = stored_base.get();
        for (const std::string& delta : deltas) {
            stored_deltas.push_back(OpenStored(delta));
            chain.push_back(stored_deltas.back().get());
        }
    }

    WorkFile current;  // the latest pass's output; none yet
    for (size_t i = chain.size(); i-- > 0;) {
        WorkFile next;
        if (!next.Make(dir)) {
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): PatchFile: FSMktemp in (%s) failed.\n", __LINE__,
                        dir.path.c_str());
            return -1;
        }
        Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): patch from %s + %s -> %s/%s\n", __LINE__,
                    i + 1 == chain.size() ? base.c_str() : current.name().c_str(), deltas[i].c_str(),
                    dir.path.c_str(), next.name().c_str());
        if (basis < 0 || chain[i] < 0) {
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): DeltaFileReader failed\n", __LINE__);
            return -1;
        }
        DeltaFileReader reader;
        reader.SetFiles(chain[i], basis);
        reader.AddOutput(next.fd());
        if (reader.Run() < 0) {
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): DeltaFileReader failed\n", __LINE__);
            return -1;
        }
        // The previous intermediate (or decrypted piece) is used up.
        current = std::move(next);
        basis = current.fd();
        if (!plain_deltas.empty())
            plain_deltas[i].Remove();
        plain_base.Remove();
    }

    if (!chain.empty()) {
        out = current.Keep();
    } else if (!key.empty()) {
        out = plain_base.Keep();
    } else {
        // Nothing to apply: the caller still gets a file of its own, never
        // the stored base.
        WorkFile copy;
        if (!CopyStored(base, dir, copy)) {
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): PatchFile: FSCopy failed.(%s -> %s)\n", __LINE__,
                        base.c_str(), dir.path.c_str());
            return -1;
        }
        out = copy.Keep();
    }
    return 0;
}
