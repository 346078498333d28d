// Content sources of the seeding tool: {"content": text},
// {"content_base64": bytes} or {"content_file": path}.
#pragma once

#include <json/json.h>

#include <string>

// True when `source` is a content source.
bool HasContent(const Json::Value& source);
// Reads the bytes of a content source; false with `error` on failure.
bool ReadContent(const Json::Value& source, const std::string& base_dir, std::string& bytes, std::string& error);
// Writes `bytes` to `path`, creating its parent folders. False with error.
bool WriteFileWithParents(const std::string& path, const std::string& bytes, std::string& error);
