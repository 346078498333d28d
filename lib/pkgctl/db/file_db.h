// FileDBInterface: a handle on the file store of one sync folder (which
// base file and delta chain make up each stored file), bound by
// Manager::GetFileDB and released by Return() or at the end of its scope.
// An unbound handle answers kErrInvalidArgument.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace db {

namespace internal {
struct FileStore;
}

class FileDBInterface {
public:
    FileDBInterface();
    ~FileDBInterface();
    FileDBInterface(const FileDBInterface&) = delete;
    FileDBInterface& operator=(const FileDBInterface&) = delete;

    // The repository paths of the file's base and deltas. `patches` is
    // ordered for the patch chain: its LAST element is applied to the base
    // first, its FIRST element last. kErrNoEntry when the file is unknown,
    // its base was marked deleted, or the sync folder has no repository.
    int GetPatchFiles(uint64_t file_id, std::string& base, std::vector<std::string>& patches);

    // Marks the file's base as deleted (it can no longer be rebuilt).
    // 0 also for an unknown file or a repeat.
    int MarkBaseFileDeleted(uint64_t file_id);

    // Drops the file's entry once no version of the sync folder's view
    // refers to it any more (README.md); while one does, nothing changes.
    // 0 also for an unknown file or a repeat.
    int DereferenceFile(uint64_t file_id);

    const std::string& GetUuid() const;  // "" when not bound
    bool IsBound() const;
    int Return();  // 0

private:
    friend class Manager;
    internal::FileStore* Store() const;

    std::shared_ptr<internal::FileStore> store_;
    uint64_t generation_ = 0;
};

}  // namespace db
