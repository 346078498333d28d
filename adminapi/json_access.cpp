/*
 * Looks up members of a parsed request and tests their type before converting them. The keyed
 * readers all go through JsonMember, so a non-object, a null key and a missing member reach them
 * as one null pointer. Readers with an out argument write it only on success.
 */
#include "adminapi/json_access.h"

#include <cstring>

const Json::Value* JsonMember(const Json::Value& object, const char* key)
{
    // find() asserts on a value such as an array or string, so the type is tested first. The
    // pointer returned points into `object` and lives no longer than it.
    if (!object.isObject() || !key)
        return nullptr;
    return object.find(key, key + std::strlen(key));
}

bool JsonNullOrAbsent(const Json::Value& object, const char* key)
{
    const Json::Value* member = JsonMember(object, key);
    return !member || member->isNull();
}

std::string JsonText(const Json::Value& object, const char* key)
{
    const Json::Value* member = JsonMember(object, key);
    if (!member)
        return "";
    switch (member->type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
        return member->asString();
    default:
        return "";
    }
}

bool JsonInt(const Json::Value& object, const char* key, int& out)
{
    const Json::Value* member = JsonMember(object, key);
    if (!member || !member->isInt())
        return false;
    out = member->asInt();
    return true;
}

bool JsonU64(const Json::Value& object, const char* key, uint64_t& out)
{
    const Json::Value* member = JsonMember(object, key);
    return member && JsonU64Value(*member, out);
}

bool JsonU64Value(const Json::Value& member, uint64_t& out)
{
    // A real with no fraction, such as 5.0, passes this test too.
    if (member.isUInt64()) {
        out = member.asUInt64();
        return true;
    }
    if (!member.isString())
        return false;
    const std::string text = member.asString();
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161, digit 5 still fits and gives UINT64_MAX, while digit 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool JsonBool(const Json::Value& object, const char* key, bool fallback)
{
    const Json::Value* member = JsonMember(object, key);
    if (!member)
        return fallback;
    if (member->isBool())
        return member->asBool();
    if (member->isNumeric())
        return member->asDouble() != 0;
    return fallback;
}

bool JsonTextList(const Json::Value& object, const char* key, std::vector<std::string>& out)
{
    const Json::Value* member = JsonMember(object, key);
    if (!member || !member->isArray())
        return false;
    // Collected apart, so a non-string halfway leaves `out` as it was; an empty array succeeds
    // with an empty list.
    std::vector<std::string> list;
    for (const Json::Value& item : *member) {
        if (!item.isString())
            return false;
        list.push_back(item.asString());
    }
    out = std::move(list);
    return true;
}
