// A file reader produces one stream of bytes and hands every chunk to its
// output files (written asynchronously, in parallel, in order) and to the
// enabled options: an MD4 digest, a signature writer and a delta encoder.
//
// Calling order: construct, set the input, add outputs and options, Run
// once, destroy. Results of Run:
//   0 success; -1 bad arguments; -2 opening, reading or seeking an input
//   failed, or a buffer was not available; -3 an output or an option
//   failed; -4 aborted; -5 the input is not a valid patch.
// Outputs are created or truncated at the start and always closed at the
// end, also after a failure or an abort (they then hold what was produced
// so far). The options are finished only after a successful run; after a
// failure their files are left incomplete and the digest text untouched.
#pragma once

#include "content/delta/delta_encoder.h"
#include "content/delta/md4.h"
#include "content/delta/output_file.h"
#include "content/delta/page_region.h"
#include "content/delta/signature_writer.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

struct Md4Digest {
    Md4 context;
    uint8_t digest[Md4::kDigestSize] = {};
    std::string* hex = nullptr;  // receives 32 lower-case hex digits
};

class FileReader {
public:
    static constexpr size_t kChunkSize = 1 << 20;

    FileReader() = default;
    virtual ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // A non-zero *flag asks the run to stop (between chunks and outputs);
    // it may be set from a signal handler or another thread.
    void SetAbortFlag(const volatile int* flag) { abort_flag_ = flag; }
    void AddOutput(const std::string& path);
    // An output on an open file (not closed here: the reader writes to its
    // own duplicate); nothing is opened by path.
    void AddOutput(int fd);
    // hex may be null (the digest is then only computed).
    void EnableMD4(std::string* hex);
    // block_length 0 keeps 2048; a strong_length outside 1 to 16 keeps 8.
    void EnableSignature(const std::string& path, uint32_t block_length, uint32_t strong_length);
    void EnableDelta(const std::string& delta_path, const std::string& signature_path);

    virtual int Run() = 0;

protected:
    bool Aborted() const { return abort_flag_ != nullptr && *abort_flag_ != 0; }
    // Opens the outputs and starts the options: 0, -3 or -4.
    int Start();
    // Submits the chunk to every output and the options: 0, -3 or -4.
    int Feed(const void* data, size_t n);
    // Waits for every output and option: 0, -3 or -4.
    int Wait();
    // Chunks are double-buffered: the next one is filled while the last
    // one is being written. NextChunk gives the buffer that is not in
    // flight (kChunkSize bytes; null when memory is short); Submit waits
    // for the data in flight and then feeds this data (a chunk, or any
    // buffer that outlives the run); Drain waits for the last one. Each
    // returns 0, -3 or -4.
    uint8_t* NextChunk();
    int Submit(const uint8_t* chunk, size_t n);
    int Drain();
    // True when bytes of regular file `source` may go to the outputs
    // without passing through this process: no option is enabled and every
    // output is a regular file.
    bool OutputsTakeRanges(int source) const;
    // Copies n bytes of `source` at `offset` straight into every output
    // (after Drain: nothing may be in flight, and the chunks are used as
    // scratch): inside the kernel where the source and the output sit at
    // the same place within a page, else through a chunk with synchronous
    // writes. 0; -2 the source ended before n bytes or could not be read
    // (`short_by` tells how many bytes were missing, 0 for a read error);
    // -3 an output failed; -4 aborted.
    int CopyToOutputs(int source, uint64_t offset, uint64_t n, uint64_t& short_by);
    // Waits for the data in flight, then writes n bytes to every output at
    // once (no option may be enabled): cheaper than Submit for the few bytes
    // gathered between two copies. 0, -3 or -4.
    int WriteNow(const uint8_t* data, size_t n);
    // Streams the file at path through Submit in chunks, counting the bytes:
    // 0, -2, -3 or -4.
    int StreamFile(const std::string& path, uint64_t& bytes_read);
    // Closes every output; when `run_result` is 0 also finishes the options
    // and the digest. Returns run_result when it is not 0, else 0, -3 or -4.
    int Finish(int run_result);

    const volatile int* abort_flag_ = nullptr;
    // Both chunks, one after the other (made on first use). Declared before
    // the outputs and options, so that on destruction they wait for their
    // writes while the buffers still exist.
    std::unique_ptr<PageRegion> chunks_;
    int next_chunk_ = 0;
    bool in_flight_ = false;
    bool kernel_copy_ = true;  // cleared when the kernel cannot copy here
    std::list<OutputFile> outputs_;
    std::unique_ptr<Md4Digest> md4_;
    std::unique_ptr<SignatureWriter> signature_;
    std::unique_ptr<DeltaEncoder> delta_;
};

