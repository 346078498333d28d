// Reads one source file and hands it to the outputs and options (see
// FileReader for the results).
#pragma once

#include "content/delta/file_reader.h"

#include <cstdint>
#include <string>

class SimpleFileReader : public FileReader {
public:
    void SetSource(const std::string& path) { source_ = path; }
    uint64_t BytesRead() const { return bytes_read_; }
    int Run() override;

private:
    std::string source_;
    uint64_t bytes_read_ = 0;
};
