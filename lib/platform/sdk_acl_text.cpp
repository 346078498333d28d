// The text form of an ACL, as the sync server stores it with tree nodes.
#include "platform/sdk_acl.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <string_view>

namespace SDK {
namespace {

// The platform keeps a few dozen entries on one object; a text announcing
// more than this is not one of its ACLs.
constexpr uint64_t kMaxTextEntries = 1024;

// Reads the whitespace-separated decimal fields of a text, each bounded to
// its range.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : rest_(text) {}

    // A 32-bit field: -2147483648 .. 4294967295, kept modulo 2^32 (so "-1"
    // and "4294967295" are the same word, as the writer prints some fields
    // signed).
    bool Word(uint32_t& out)
    {
        int64_t value = 0;
        if (!Next(value) || value < INT32_MIN || value > UINT32_MAX)
            return false;
        out = static_cast<uint32_t>(value);
        return true;
    }

    bool Version(int& out)
    {
        int64_t value = 0;
        if (!Next(value) || value < 0 || value > INT32_MAX)
            return false;
        out = static_cast<int>(value);
        return true;
    }

    bool AtEnd()
    {
        SkipSpace();
        return rest_.empty();
    }

private:
    void SkipSpace()
    {
        while (!rest_.empty() && isspace(static_cast<unsigned char>(rest_.front())))
            rest_.remove_prefix(1);
    }

    // One field: an optional '-' and decimal digits, ending at white space
    // or the end of the text; false for anything else or beyond 64 bits.
    bool Next(int64_t& value)
    {
        SkipSpace();
        const char* begin = rest_.data();
        const char* end = begin + rest_.size();
        auto [stop, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc() || (stop != end && !isspace(static_cast<unsigned char>(*stop))))
            return false;
        rest_.remove_prefix(static_cast<size_t>(stop - begin));
        return true;
    }

    std::string_view rest_;
};

} // namespace

std::string ACL::ToString() const
{
    if (version_ < 0)
        return "";
    std::string entries;
    uint32_t count = 0;
    for (const ACE& e : entries_) {
        if (e.level != 0)
            continue;
        ++count;
        entries += std::to_string(e.type) + ' ' + std::to_string(e.id) + ' ' +
                   std::to_string(static_cast<int32_t>(e.perm)) + ' ' + std::to_string(e.inherit) +
                   ' ' + (e.is_allow ? "1 " : "0 ") + std::to_string(e.level) + ' ';
    }
    return std::to_string(version_) + ' ' + std::to_string(flags_) + ' ' + std::to_string(count) +
           ' ' + entries;
}

int ACL::FromString(const std::string& text)
{
    Clear();
    FieldReader in(text);
    if (in.AtEnd())
        return 0;
    int version = 0;
    uint32_t flags = 0, count = 0;
    if (!in.Version(version) || !in.Word(flags) || !in.Word(count) || count > kMaxTextEntries)
        return -1;
    std::vector<ACE> entries;
    for (uint32_t i = 0; i < count; ++i) {
        ACE e;
        uint32_t type = 0, allow = 0;
        if (!in.Word(type) || !in.Word(e.id) || !in.Word(e.perm) || !in.Word(e.inherit) ||
            !in.Word(allow) || !in.Word(e.level))
            return -1;
        e.type = static_cast<int>(type);
        e.is_allow = allow != 0;
        entries.push_back(e);
    }
    if (!in.AtEnd())
        return -1;
    version_ = version;
    flags_ = flags;
    entries_ = std::move(entries);
    Sort();
    return 0;
}

} // namespace SDK
