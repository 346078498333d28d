// Small file helpers for the content tests: whole-file reads and writes, reproducible random bytes and running the
// rdiff peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

void WriteBytes(const std::string& path, const Bytes& data);
Bytes ReadBytes(const std::string& path);
Bytes RandomBytes(size_t n, uint32_t seed);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Slice(const Bytes& data, size_t from, size_t n);
// Runs the argument list (no shell) and returns its exit status, -1 when
// it could not run. Standard output and error go to the test's log.
int RunProgram(const std::vector<std::string>& argv);
// Descriptors open in this process.
int OpenDescriptorCount();
