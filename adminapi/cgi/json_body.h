// Strict reading of a JSON request body.
#pragma once

#include <json/value.h>
#include <string_view>

namespace cgi {

// The body as a JSON object. Parsing is strict (no comments, no trailing
// text, no duplicate keys, no single quotes, bounded nesting); a body that is
// malformed or whose top level is not an object gives an empty object.
Json::Value ParseJsonObject(std::string_view body);

}  // namespace cgi
