// The reverse of an applied delta: a delta that turns the produced file
// back into the basis. While a delta is applied, every copy command tells
// which output bytes equal which basis bytes; those become copies from the
// produced file, and the basis bytes no copy covers become literals.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ReversePatch {
public:
    struct Range {
        uint64_t length;
        uint64_t output;  // where these basis bytes stand in the output
    };

    // Records that output[output, +length) equals basis[offset, +length).
    // Each basis byte keeps one source: overlaps go to the longer range.
    void AddCopy(uint64_t offset, uint64_t length, uint64_t output);

    // Writes the reverse delta to path, reading literal bytes from the
    // basis descriptor through `chunk` (FileReader::kChunkSize bytes): 0, or
    // -2 after a line on standard error.
    int Write(const std::string& path, int basis_fd, uint8_t* chunk) const;

    // The ranges, keyed and ordered by basis offset (for tests).
    const std::multimap<uint64_t, Range>& Ranges() const { return ranges_; }

private:
    std::multimap<uint64_t, Range> ranges_;
};
