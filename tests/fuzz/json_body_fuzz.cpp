// The strict JSON body reader (cgi::ParseJsonObject) on arbitrary bytes.
// Properties: the result is always an object; every text in it (member names
// and string values) is well-formed UTF-8; an accepted body written out by
// jsoncpp reads back as the same value.
#include <json/value.h>
#include <json/writer.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string_view>

#include "adminapi/cgi/json_body.h"
#include "fuzz/fuzz_support.h"

namespace {

bool AllTextsAreUtf8(const Json::Value& value)
{
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        return fuzz::IsUtf8(std::string_view(begin, static_cast<size_t>(end - begin)));
    }
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!fuzz::IsUtf8(it.name()) || !AllTextsAreUtf8(*it))
                return false;
    } else if (value.isArray()) {
        for (const Json::Value& element : value)
            if (!AllTextsAreUtf8(element))
                return false;
    }
    return true;
}

std::string Written(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream text;
    writer->write(value, &text);
    return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Json::Value value = cgi::ParseJsonObject(body);
    FUZZ_CHECK(value.isObject(), "the result is an object");
    FUZZ_CHECK(AllTextsAreUtf8(value), "every accepted text is UTF-8");
    if (!value.empty()) {
        const std::string text = Written(value);
        FUZZ_CHECK(cgi::ParseJsonObject(text) == value, "an accepted body written out reads back the same");
    }
    return 0;
}
