// Rebuilds one stored file version from its repository files: a base file
// and a chain of deltas in the rdiff delta format, each AES-256-CBC
// encrypted (file_decrypt.h) when the version lies on an encrypted share.
//
// Logs under "nq_file_util_debug" ("[ERROR] nq-file-util(<line>): ...").
#pragma once

#include <string>
#include <vector>

#include "foundation/anchored_folder.h"

// base: the stored base file. deltas: the chain as the file store gives it
// (db::FileDBInterface::GetPatchFiles): the LAST element is applied to the
// base first, the FIRST element last. key: the share's default key, or ""
// when the pieces are stored in plain. dir: the held folder for every file
// made here (the caller's working folder, on the destination's volume);
// every file is made there exclusively (openat O_CREAT|O_EXCL|O_NOFOLLOW),
// worked on through its descriptor and removed by unlinkat in dir: no name
// in dir is ever resolved again.
//
// 0: out is the name of a new file in dir (mode 0600) holding the version; it
//    belongs to the caller, who moves or removes it. It is never the stored
//    base itself, also when there is nothing to apply.
// -1: a piece could not be decrypted (wrong key, bad padding, cut short),
//     a delta was refused by the reader, or a file could not be made;
//     out is unchanged and nothing made here is left in dir.
// Every intermediate file is mode 0600 and is removed before the return.
// The stored base and deltas are only read.
int PatchFile(const std::string& base, const std::vector<std::string>& deltas, const std::string& key,
              const HeldFolder& dir, std::string& out);
