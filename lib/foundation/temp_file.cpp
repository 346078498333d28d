/*
 * Manages files by path with two kinds of ownership: one class merely remembers a name, the other
 * counts owners through a shared_ptr block and removes the file with the last one. An empty path
 * means "no file" in both, and creation, removal and release all test or restore that state. In
 * the counted class shared_ is non-null from construction to destruction, so methods use it
 * unchecked; declaring the copy operations also suppresses implicit moves, which would leave it
 * null.
 */
#include "foundation/temp_file.h"

#include "foundation/file_info.h"
#include "foundation/file_ops.h"
#include "foundation/logger.h"
#include "foundation/system_root.h"
#include "foundation/temp_path.h"

namespace {

const char kComponent[] = "utility_debug";

// An explicit prefix is used as it stands; only the default is placed under the root. With root
// "/srv/r" the default "/tmp" gives "/srv/r/tmp", while an explicit "/tmp" stays "/tmp".
ustring PrefixOrDefault(const ustring& prefix, const ustring& default_prefix)
{
    if (!prefix.empty())
        return prefix;
    return ustring(SystemPath(default_prefix.c_str()));
}

}  // namespace

ustring SFFile::default_prefix = "/tmp";
ustring TempFile::default_prefix = "/tmp";

int SFFile::SetDefaultPrefix(const ustring& prefix)
{
    default_prefix = prefix;
    return 0;
}

SFFile::SFFile(const ustring& prefix) : prefix_(PrefixOrDefault(prefix, default_prefix)) {}

int SFFile::Create()
{
    if (!path_.empty()) {
        Logger::Log(7, kComponent, "[DEBUG] utility(%d): use exist file\n", __LINE__);
        return 0;
    }
    if (FSMktemp(prefix_, path_) != 0) {
        Logger::Log(3, kComponent, "[ERROR] utility(%d): failed to create File ...\n", __LINE__);
        // A non-empty path_ counts as an existing file, so it must be empty here for a later
        // Create to try again.
        path_.clear();
        return -1;
    }
    Logger::Log(7, kComponent, "[DEBUG] utility(%d): creating File '%s'\n", __LINE__,
                path_.c_str());
    return 0;
}

void SFFile::Remove()
{
    Logger::Log(7, kComponent, "[DEBUG] utility(%d): removing File '%s'\n", __LINE__,
                path_.c_str());
    FSRemove(path_);
    path_.clear();
}

// A result of 0 can also mean an empty file, so it does not prove failure.
uint64_t SFFile::GetSize() const
{
    FileInfo info;
    if (FSGetInfo(path_, info) != 0)
        return 0;
    return info.size;
}

int TempFile::SetDefaultPrefix(const ustring& prefix)
{
    default_prefix = prefix;
    return 0;
}

TempFile::TempFile(const ustring& prefix)
    : prefix_(PrefixOrDefault(prefix, default_prefix)), shared_(std::make_shared<Shared>())
{
}

TempFile::TempFile(const TempFile& other) : prefix_(other.prefix_), keep_(other.keep_)
{
    ShareWith(other);
}

TempFile& TempFile::operator=(const TempFile& other)
{
    if (this == &other)
        return *this;
    // Both objects use one block already: only the settings are copied, and the file and owner
    // count stay as they are.
    if (shared_ == other.shared_) {
        prefix_ = other.prefix_;
        keep_ = other.keep_;
        return *this;
    }
    // Must run before keep_ is overwritten, since the old value decides whether the old file
    // survives.
    Release();
    prefix_ = other.prefix_;
    keep_ = other.keep_;
    ShareWith(other);
    return *this;
}

TempFile::~TempFile()
{
    Release();
}

const ustring& TempFile::GetPath() const
{
    return shared_->path;
}

// Shares other's file; an object without a file gets its own empty block,
// so that a later Create does not hand the new file to unrelated objects.
void TempFile::ShareWith(const TempFile& other)
{
    if (!other.shared_->path.empty())
        shared_ = other.shared_;
    else
        shared_ = std::make_shared<Shared>();
}

// The last owner removes the file unless it was told to keep it.
void TempFile::Release()
{
    // The flag of the last object counts. If A was told to keep and B was not, A leaving first
    // (count 2) changes nothing, and B leaving last (count 1) removes the file.
    if (shared_.use_count() == 1 && !shared_->path.empty() && !keep_)
        Remove();
    shared_.reset();
}

int TempFile::Create()
{
    if (!shared_->path.empty())
        return -1;
    if (shared_.use_count() > 1)
        shared_ = std::make_shared<Shared>();  // a file Removed by a sharer: start afresh
    // A local takes the name, so a failed attempt leaves the object without a file and ready for
    // another try.
    ustring path;
    if (FSMktemp(prefix_, path) != 0) {
        Logger::Log(3, kComponent, "[ERROR] utility(%d): failed to create TempFile ...\n", __LINE__);
        return -1;
    }
    shared_->path = path;
    Logger::Log(7, kComponent, "[DEBUG] utility(%d): creating TempFile '%s'\n", __LINE__,
                path.c_str());
    return 0;
}

// Only records the path, without checking that the file exists; from here on Release treats it
// like a created one.
int TempFile::Adopt(const ustring& path)
{
    if (!shared_->path.empty() || path.empty())
        return -1;
    if (shared_.use_count() > 1)
        shared_ = std::make_shared<Shared>();  // a file Removed by a sharer: start afresh
    shared_->path = path;
    return 0;
}

void TempFile::Remove()
{
    Logger::Log(7, kComponent, "[DEBUG] utility(%d): removing TempFile '%s'\n", __LINE__,
                shared_->path.c_str());
    FSRemove(shared_->path);
    // The block stays shared, so each sharer now sees an empty path and its Release has nothing to
    // remove.
    shared_->path.clear();
}
