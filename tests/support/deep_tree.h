// Deep folder trees for the tests of walks that must not recurse: a chain
// built and measured by descriptor (its paths pass PATH_MAX), a body run on
// a thread with a small stack (a walk that recurses per level overflows
// it), and a descriptor limit a walk that holds one per level runs into.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Makes `depth` folders named `name` below the open folder dir_fd, each
// inside the one before, and writes `leaf` (when not empty) as the file
// "leaf.txt" in the deepest. false when a step fails.
bool MakeFolderChain(int dir_fd, const std::string& name, size_t depth, const std::string& leaf = "");

// How many folders named `name` lie one inside the other below dir_fd
// (0 when there is none), and the text of "leaf.txt" in the deepest ("" when
// there is none) into `leaf`.
size_t FolderChainDepth(int dir_fd, const std::string& name, std::string* leaf = nullptr);

// Runs body on a new thread whose stack is `stack_bytes`, and waits for it.
void RunOnSmallStack(size_t stack_bytes, const std::function<void()>& body);

// Lowers the soft RLIMIT_NOFILE to the descriptors open now plus `spare`
// (the caller puts the limit back, SavedProcessState). false when it
// cannot.
bool LimitOpenDescriptors(size_t spare);
