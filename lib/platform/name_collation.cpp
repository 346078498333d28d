#include "platform/name_collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstring>

NameCollation::NameCollation()
{
    // The POSIX locale's collation orders by code point, so letter case
    // would count at every strength: it takes the root collation instead.
    icu::Locale locale = icu::Locale::getDefault();
    if (strcmp(locale.getVariant(), "POSIX") == 0)
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        collator_.reset();
        return;
    }
    collator_->setStrength(icu::Collator::SECONDARY);
}

NameCollation::NameCollation(const NameCollation& other)
    : collator_(other.collator_ ? other.collator_->clone() : nullptr)
{
}

NameCollation& NameCollation::operator=(const NameCollation& other)
{
    if (this != &other)
        collator_.reset(other.collator_ ? other.collator_->clone() : nullptr);
    return *this;
}

NameCollation::~NameCollation() = default;

bool NameCollation::operator()(const std::string& a, const std::string& b) const
{
    if (!collator_)
        return a < b;
    // compareUTF8 reads every ill-formed sequence as U+FFFD, so any bytes
    // take their place in the collator's one order.
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = collator_->compareUTF8(a, b, status);
    return U_SUCCESS(status) && result == UCOL_LESS;
}
