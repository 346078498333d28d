// Strict reading of JSON from outside: request bodies and peers' answers.
#pragma once

#include <json/value.h>
#include <string_view>

namespace cgi {

// The body as a JSON object. Parsing is strict: the JSON grammar exactly (no
// comments, no trailing text, no single quotes, no control characters inside
// strings, numbers only in JSON's form), UTF-8 only, no duplicate keys,
// bounded nesting. A body that is malformed or whose top level is not an
// object gives an empty object.
Json::Value ParseJsonObject(std::string_view body);

// Any JSON document under the same strict grammar (the top level may be any
// value): true with `out` set; false (out untouched) when malformed.
bool ParseJsonDocument(std::string_view text, Json::Value& out);

}  // namespace cgi
