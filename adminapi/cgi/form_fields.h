// Form fields of a request: "name=value" pairs joined by "&", as in a query
// string or an application/x-www-form-urlencoded body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cgi {

// Decodes "+" as a blank and "%XX" as the byte XX; a "%" not followed by two
// hex digits stays as it is.
std::string UrlDecode(std::string_view text);

// True for "application/x-www-form-urlencoded" (letter case and parameters
// such as "; charset=UTF-8" do not matter).
bool IsFormContentType(std::string_view content_type);
// True for "application/json", likewise.
bool IsJsonContentType(std::string_view content_type);

class FormFields {
public:
    // Adds every pair of `encoded`; a pair without "=" has the empty value,
    // empty pairs are skipped.
    void AddEncoded(std::string_view encoded);
    // The value of the first field named `name`, or null.
    const std::string* Find(std::string_view name) const;
    std::size_t size() const { return fields_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace cgi
