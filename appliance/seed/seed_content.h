// Content sources of the seeding tool: {"content": text},
// {"content_base64": bytes} or {"content_file": path}.
#pragma once

#include <json/json.h>

#include <string>

// True when `source` is a content source.
bool HasContent(const Json::Value& source);
// Reads the bytes of a content source; false with `error` on failure.
bool ReadContent(const Json::Value& source, const std::string& base_dir, std::string& bytes, std::string& error);
// Makes every missing folder of `path` with the stores' folder mode (the
// umask may narrow it). True when `path` is a folder now.
bool MakeStoreFolders(const std::string& path);
// Writes `bytes` to `path` (mode of a store file, also when it existed),
// making its missing parent folders as MakeStoreFolders does. False with
// error.
bool WriteFileWithParents(const std::string& path, const std::string& bytes, std::string& error);
