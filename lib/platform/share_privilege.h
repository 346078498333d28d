// The three privilege lists of one shared folder as the platform keeps them
// in its share record, split by kind of account, plus the share's
// skip-SMB-permission flag.
//
// List text: names separated by ","; empty items are skipped. A name that
// begins with "@" is a group (stored without the "@"); a name holding "\\"
// is a domain account, else one holding "@" an LDAP account, else a local
// account ("\\" is tested first).
//
// The kinds are numbered by the record's fields: kind 1 is the record's
// read-write list, kind 2 its read-only list, kind 3 its no-access list.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace SDK {

class SharePrivilege {
public:
    // Categories of one kind, in the order of their lists (users first).
    enum Category : size_t {
        kLocalUsers,
        kLdapUsers,
        kDomainUsers,
        kLocalGroups,
        kLdapGroups,
        kDomainGroups,
        kCategoryCount
    };
    static constexpr size_t kKindCount = 3;

    SharePrivilege() = default;

    // Flag false, every list empty.
    void Clear();
    bool IsSkipSmbPerm() const { return skip_smb_perm_; }

    // Appends the share record's lists to these (nothing is cleared first),
    // takes its flag and sorts. 0; -1 (logged, object unchanged) when the
    // platform does not give the record.
    int Load(const std::string& share_name);
    // Writes the three joined lists and the flag into the share record.
    // 0; -1 (logged) when the record cannot be read, the flag cannot be set
    // or the update fails; the share is then left as it was.
    int Save(const std::string& share_name);

    // Appends the names of each non-null text to kind 1, 2 and 3.
    void Parse(const char* text1, const char* text2, const char* text3);
    // Parse(null, null, text), then Sort.
    void ParseKind3(const std::string& text);
    // Takes other's flag and its domain-user and domain-group lists of all
    // three kinds (replacing these six), then sorts.
    void CopyDomainFrom(const SharePrivilege& other);
    // Each list ascending, byte-wise; duplicates stay.
    void Sort();

    // The list text of one kind: users then groups (with "@"), by category
    // order, joined by single ","; "" when the kind is empty.
    std::string JoinKind1() const { return JoinKind(0); }
    std::string JoinKind2() const { return JoinKind(1); }
    std::string JoinKind3() const { return JoinKind(2); }

    // MD5Hex of "1" or "0" (the flag) followed by the joins of kinds 1, 2, 3
    // with nothing between them: it changes with the flag and with that
    // text, not with the kind a name is in, so a name that moves across the
    // border of two kinds (kind 1 "a" and kind 2 empty, or kind 1 empty and
    // kind 2 "a") leaves it as it was.
    std::string GetHash() const;

    // One list: kind 1..3, a category. For callers that inspect the lists.
    const std::vector<std::string>& List(int kind, Category category) const
    {
        return lists_[Slot(kind, category)];
    }

private:
    static size_t Slot(int kind, size_t category) { return (kind - 1) * kCategoryCount + category; }
    std::string JoinKind(size_t kind_index) const;
    void ParseInto(int kind, const std::string& text);

    bool skip_smb_perm_ = false;
    std::array<std::vector<std::string>, kKindCount * kCategoryCount> lists_;
};

} // namespace SDK

// The next item of a list text at or after `pos`: leading "," skipped,
// `item` = the text up to the next "," (or the end). Returns the position
// after the item; with nothing left, item "" and the text's length.
size_t NextListItem(const std::string& text, size_t pos, std::string& item);

// Splits a list text into the six category lists, appending to them.
void SplitPrivilegeList(const std::string& text, std::vector<std::string>& local_users,
                        std::vector<std::string>& ldap_users, std::vector<std::string>& domain_users,
                        std::vector<std::string>& local_groups, std::vector<std::string>& ldap_groups,
                        std::vector<std::string>& domain_groups);
