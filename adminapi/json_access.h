// Reading members of a request document without exceptions: jsoncpp's
// as*() throw on a member of another type, and a request is outside input.
// Every reader answers for a missing member, a wrong type and a document
// that is not an object alike.
#pragma once

#include <cstdint>
#include <json/value.h>
#include <string>
#include <vector>

// The member, or null when `object` is not an object or has no such member.
const Json::Value* JsonMember(const Json::Value& object, const char* key);

// True when the member is absent or null (or `object` is not an object).
bool JsonNullOrAbsent(const Json::Value& object, const char* key);

// The member read as text: a string as it is; a number or bool in jsoncpp's
// text form ("5", "true"); "" for anything else (absent, null, array, object).
std::string JsonText(const Json::Value& object, const char* key);

// True, with `out` set, when the member is an integral number within int.
bool JsonInt(const Json::Value& object, const char* key, int& out);

// True, with `out` set, for an unsigned 64-bit number given as decimal text
// (digits only: no sign, blank or other text) or as a non-negative integral
// number (the requests write ids as text; both forms are taken). False, with
// `out` untouched, for anything else, a value beyond 64 bits included.
bool JsonU64(const Json::Value& object, const char* key, uint64_t& out);
// The same for a value itself (an array's element).
bool JsonU64Value(const Json::Value& value, uint64_t& out);

// The member as a truth value: a bool as it is, a number non-zero; `fallback`
// for anything else.
bool JsonBool(const Json::Value& object, const char* key, bool fallback);

// True, with `out` filled, when the member is an array whose elements are
// all strings.
bool JsonTextList(const Json::Value& object, const char* key, std::vector<std::string>& out);
