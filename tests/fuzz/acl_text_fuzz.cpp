// The ACL text parser (SDK::ACL::FromString) on arbitrary bytes, and the
// access decision over the text. Properties: a refused text leaves the ACL
// empty and is judged by the mode alone, never by part of it; an accepted
// text is written back in a form that reads back to the same text (sorted
// entries, no more than the parser allows).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/acl_chain.h"
#include "platform/sdk_acl.h"

namespace {

// Every entry not less than the one before it.
bool Sorted(const SDK::ACL& acl)
{
    const auto& e = acl.entries();
    for (size_t i = 1; i < e.size(); ++i)
        if (e[i] < e[i - 1])
            return false;
    return true;
}

// The decisions a level with this text and mode gives a few users, against
// the mode's own answer for a refused text.
void CheckDecisions(const std::string& text, bool accepted, uint32_t mode)
{
    ACLChain chain;
    chain.AddLevel({text, "/x", 1026, 100, mode, 0, false});
    const ACLUser users[] = {{1026, {100}}, {1027, {100}}, {1030, {}}};
    const char* roles[] = {"owner", "group", "other"};
    for (size_t u = 0; u < 3; ++u) {
        for (uint32_t mask : {kReadFileMask, kWriteMask}) {
            bool granted = chain.CheckPermission(users[u], mask, 0);
            if (!accepted)
                FUZZ_CHECK(granted == ((UnixModeMask(mode, roles[u]) & mask) == mask),
                           "a refused text is judged by the mode alone");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (fuzz::QuietLogs(), true);
    (void)quiet;
    if (size < 2)
        return -1;
    // The first two bytes choose a mode; the rest is the text.
    const uint32_t mode = ConvertUnixMode(static_cast<uint32_t>(data[0]) << 8 | data[1]);
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    SDK::ACL acl;
    const int result = acl.FromString(text);
    FUZZ_CHECK(result == 0 || result == -1, "FromString answers 0 or -1");
    if (result < 0)
        FUZZ_CHECK(acl.version() == -1 && acl.flags() == 0 && acl.entries().empty(),
                   "a refused text leaves the ACL empty");
    FUZZ_CHECK(Sorted(acl), "entries are kept sorted");

    const std::string written = acl.ToString();
    SDK::ACL again;
    FUZZ_CHECK(again.FromString(written) == 0, "our own text is accepted");
    FUZZ_CHECK(again.ToString() == written, "our own text reads back the same");

    CheckDecisions(text, result == 0 && acl.version() >= 0 && !text.empty(), mode);
    return 0;
}
