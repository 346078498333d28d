// Localised interface texts of one section.
//
// Texts live in one file per language, "/usr/qova/ui/texts/<language>/strings"
// under the system root, in this form:
//     [relayservice]
//     relayservice_err_alias_not_found="The alias is not registered."
// (value quotes are optional; "#" starts a comment line). A key missing from
// the language's file is looked up in the English file ("enu").
#pragma once

#include <map>
#include <string>

class StringBundle {
public:
    // `language` null: the logged-in user's interface language.
    explicit StringBundle(const char* section, const char* language = nullptr);
    StringBundle(const StringBundle&) = delete;
    StringBundle& operator=(const StringBundle&) = delete;

    // The text of `key`, or `fallback` (may be null) when there is none.
    // The pointer stays valid as long as the bundle.
    const char* Text(const char* key, const char* fallback) const;

private:
    void Load(const std::string& language, const std::string& section);

    std::map<std::string, std::string> texts_;
};

namespace cgi {
// The fallback language of every text lookup.
inline constexpr const char* kDefaultLanguage = "enu";
// True for a language code that can name a folder (letters, digits, "_", "-").
bool IsLanguageCode(const std::string& code);
}  // namespace cgi
