#include "adminapi/cgi/json_body.h"

#include <json/reader.h>
#include <memory>

namespace cgi {

namespace {

// jsoncpp lets a comment through even in strict mode; JSON has none, so a
// "/" outside a string makes the body malformed.
bool HasSlashOutsideStrings(std::string_view body)
{
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '/') {
            return true;
        }
    }
    return false;
}

}  // namespace

Json::Value ParseJsonObject(std::string_view body)
{
    if (HasSlashOutsideStrings(body))
        return Json::Value(Json::objectValue);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (reader->parse(body.data(), body.data() + body.size(), &value, &errors) &&
            value.isObject())
            return value;
    } catch (const std::exception&) {
        // nesting beyond the stack limit
    }
    return Json::Value(Json::objectValue);
}

}  // namespace cgi
