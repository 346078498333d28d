// The order of user, group and share names: the default locale's collator
// (the root collation for the POSIX locale, whose code-point order would
// make letter case count) at secondary strength: letters and accents count,
// letter case does not.
//
// One strict weak order always holds, so ordered containers keyed by it
// stay sound: invalid UTF-8 is compared with each bad sequence read as
// U+FFFD, names of any length are compared whole, and when no collator
// could be made every comparison of that comparator is byte-wise. Two
// names are the same name when neither is before the other.
#pragma once

#include <unicode/uversion.h>

#include <memory>
#include <string>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

class NameCollation {
public:
    NameCollation();
    // A copy owns a collator of its own.
    NameCollation(const NameCollation& other);
    NameCollation& operator=(const NameCollation& other);
    ~NameCollation();

    bool operator()(const std::string& a, const std::string& b) const;

private:
    std::unique_ptr<icu::Collator> collator_; // null: byte order
};
