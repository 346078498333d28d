// Encodes a byte stream as a delta against a basis described by its
// signature file: copy commands for the basis blocks found in the stream,
// literal commands for everything else. Usage: Start, then Feed/Wait per
// chunk, then Finish. Destroying an encoder that was not finished waits for
// its write and closes the output, leaving a delta without its end command
// (which every reader refuses).
#pragma once

#include "content/delta/output_file.h"
#include "content/delta/signature_index.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DeltaEncoder {
public:
    DeltaEncoder(const std::string& delta_path, const std::string& signature_path);
    // Waits for the write in flight before any buffer goes, then closes.
    ~DeltaEncoder();
    DeltaEncoder(const DeltaEncoder&) = delete;
    DeltaEncoder& operator=(const DeltaEncoder&) = delete;

    // Each returns 0 / -1.
    // Loads the signature (a bad one is refused before any output is
    // written), then creates the delta and writes its magic.
    int Start();
    // Feeds the next bytes; the commands are written asynchronously, so the
    // caller calls Wait before the next Feed.
    int Feed(const void* data, size_t n);
    int Wait();
    // Writes the open run, the remaining bytes and the end command, and
    // closes the output.
    int Finish();

private:
    void EmitCopy();
    void EmitLiteral(const uint8_t* data, size_t n);

    std::string signature_path_;
    SignatureIndex signature_;
    OutputFile output_;
    std::vector<uint8_t> pending_;   // input not yet encoded (< one block)
    std::vector<uint8_t> commands_;  // commands of the current feed
    bool writing_ = false;
    // The open run: `run_count_` blocks matched from `run_block_` on.
    uint64_t run_block_ = 0;
    uint64_t run_count_ = 0;
};
