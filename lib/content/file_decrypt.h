// File-to-file AES-256-CBC, the cipher of the repository files of an
// encrypted shared folder: the key is the share's default key text, the IV
// the fixed text kRepositoryCipherIv; both are zero-padded to the cipher's
// sizes (Lumacore::EncryptIO), so files that the sync server encrypted with
// the same key decrypt here, and `openssl enc -aes-256-cbc -K <key hex> -iv
// <iv hex>` reads and writes the same bytes.
//
// Logs under "nq_file_util_debug" ("[ERROR] nq-file-util(<line>): ...").
#pragma once

#include <string>

// The one IV text of every repository file of every share.
inline constexpr char kRepositoryCipherIv[] = "40718265";

// Reads src and writes dst (both by path: for folders no user can change;
// a restore decrypts into its held folder with DecryptFileToFd), decrypting (encrypt false) or encrypting
// (encrypt true). dst is created (mode 0644 less the umask, never through
// a symbolic link) or truncated; an existing dst keeps its mode.
// 0: dst holds the whole result.
// -1: src could not be opened (dst is not touched), or dst could not be
//     opened, or reading, writing or the cipher failed (a wrong key, bad
//     padding or a cipher text cut short all count): dst has been removed.
int DecryptFile(const std::string& src, const std::string& dst, const std::string& key, bool encrypt);

// The same into the open file out_fd, written from its current position
// (the caller made it, exclusively, in a folder it holds): 0, or -1
// (logged as DecryptFile logs) with what was written left in the file,
// which stays open and the caller's.
int DecryptFileToFd(const std::string& src, int out_fd, const std::string& key, bool encrypt);
