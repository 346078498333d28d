/*
 * Gathers one section's texts into a map while constructing, so that a later lookup is a plain
 * search. The chosen language's file is read first and the default language's file second, and
 * both passes share the map.
 */
#include "adminapi/cgi/string_bundle.h"

#include <fstream>

#include "adminapi/cgi/account_facts.h"
#include "foundation/system_root.h"

namespace cgi {

bool IsLanguageCode(const std::string& code)
{
    if (code.empty() || code.size() > 16)
        return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace cgi

namespace {

std::string Trim(const std::string& text)
{
    // "\r" is trimmed too, so files with CRLF line ends read the same.
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

StringBundle::StringBundle(const char* section, const char* language)
{
    if (!section)
        return;
    std::string lang = language ? language : cgi::LoginUILanguage();
    // The code becomes part of a file path, so a malformed one is not loaded; the default texts
    // still are.
    if (cgi::IsLanguageCode(lang))
        Load(lang, section);
    // Must come second: Load keeps existing keys, so this pass only fills gaps.
    if (lang != cgi::kDefaultLanguage)
        Load(cgi::kDefaultLanguage, section);
}

// Adds the section's keys that are not there yet.
void StringBundle::Load(const std::string& language, const std::string& section)
{
    // A file that cannot be opened yields no lines and adds nothing.
    std::ifstream in(SystemPath("/usr/qova/ui/texts/" + language + "/strings"));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            inside = line.substr(1, line.size() - 2) == section;
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inside || eq == std::string::npos)
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // The length test matters for a lone quote, which is both front and back: size() - 2 would
        // wrap around.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        texts_.emplace(Trim(line.substr(0, eq)), value);
    }
}

const char* StringBundle::Text(const char* key, const char* fallback) const
{
    if (!key)
        return fallback;
    auto it = texts_.find(key);
    return it == texts_.end() ? fallback : it->second.c_str();
}
