// Repository files made by the peers, as the sync server stores them: a
// base plus deltas made by `rdiff`, and on an encrypted share every piece
// encrypted by `openssl enc -aes-256-cbc` with the share's default key and
// the fixed IV text, both zero-padded to the cipher's sizes.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "content_test_files.h"

// A share's default key as the platform hands it out: the text in a
// zero-filled 64-byte buffer.
std::string ShareKey(const std::string& text);

// openssl enc on one file (decrypt: -d; nopad: -nopad); its exit status.
int OpensslCipher(const std::string& in, const std::string& out, const std::string& key, bool decrypt,
                  bool nopad = false);

// contents: the successive full contents of a file, oldest first (at least
// one). Writes into dir the base ("<name>.base") and one rdiff delta per
// later content ("<name>.d1", ...), encrypted when key is not empty, and
// returns the members of a tarnwell-seed version that stores them: "base",
// "deltas" (in the order they are applied), "size" and "hash" of the newest.
Json::Value PeerChain(const std::string& dir, const std::string& name, const std::vector<Bytes>& contents,
                      const std::string& key);

// Whether two files hold the same bytes, judged by cmp.
bool SameBytes(const std::string& a, const std::string& b);
