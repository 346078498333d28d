// Copies one source file to several targets: either by streaming it to
// them as outputs, or (clone flag set) by sharing the source's extents
// with each target through the file system's clone request, which only
// copy-on-write file systems grant. The source is also streamed through
// the options and any outputs added directly. See FileReader for results;
// a failed clone gives -2. Source and targets are opened by path: for
// folders no user can change (no restore or download uses it).
#pragma once

#include "content/delta/file_reader.h"

#include <cstdint>
#include <list>
#include <string>

class ShadowCopyFileReader : public FileReader {
public:
    void SetSource(const std::string& path) { source_ = path; }
    void AddTarget(const std::string& path) { targets_.push_back(path); }
    void SetClone(int flag) { clone_ = flag; }
    uint64_t BytesRead() const { return bytes_read_; }
    int Run() override;

private:
    int CloneTargets();

    std::string source_;
    std::list<std::string> targets_;
    int clone_ = 0;
    uint64_t bytes_read_ = 0;
};
