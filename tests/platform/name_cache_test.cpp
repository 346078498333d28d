#include "platform/name_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A record that says which load made it.
struct Record {
    std::string name;
    int load = 0;
    bool expired = false;
    std::string GetName() const { return name; }
};

// A cache over a scripted source: `source` maps a name asked for to the
// name of the record the source answers with ("" = unknown name).
class ScriptedCache : public Cache<Record> {
public:
    explicit ScriptedCache(uint32_t capacity, bool limit = true) : Cache<Record>(limit, capacity) {}
    int Load(const std::string& name, Record& out) override
    {
        auto answer = source.find(name);
        if (answer == source.end() || answer->second.empty())
            return -1;
        out = Record{answer->second, ++loads, expire_next};
        return 0;
    }
    bool IsExpired(const Record& record) const override { return record.expired; }

    // The record Get hands out for `name`: its load number, or 0 for none.
    int LoadOf(const std::string& name)
    {
        auto found = Get(name);
        return found == End() ? 0 : found->record.load;
    }

    std::map<std::string, std::string> source;
    int loads = 0;
    bool expire_next = false;
};

void AddNames(ScriptedCache& cache, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        cache.source[name] = name;
}

} // namespace

TEST(NameCache, LeastRecentlyUsedRecordGoesFirstAndComesBackByLoading)
{
    ScriptedCache cache(2);
    cache.source = {{"a", "a"}, {"b", "b"}, {"c", "c"}};
    EXPECT_EQ(1, cache.LoadOf("a"));
    EXPECT_EQ(2, cache.LoadOf("b"));
    EXPECT_EQ(1, cache.LoadOf("A")) << "a hit, letter case aside; a is now the most recent";
    EXPECT_EQ(3, cache.LoadOf("c")) << "evicts b";
    EXPECT_EQ(2u, cache.Size());
    EXPECT_TRUE(cache.Knows("b")) << "an evicted name stays known";
    EXPECT_EQ(1, cache.LoadOf("a"));
    EXPECT_EQ(4, cache.LoadOf("b")) << "loaded again, evicting c";
    EXPECT_EQ(5, cache.LoadOf("c"));

    ScriptedCache unlimited(1, false);
    unlimited.source = cache.source;
    for (const char* name : {"a", "b", "c"})
        unlimited.LoadOf(name);
    EXPECT_EQ(3u, unlimited.Size()) << "without a limit nothing is evicted";
    EXPECT_EQ(1, unlimited.LoadOf("a"));
}

TEST(NameCache, FailedLoadChangesNothing)
{
    ScriptedCache cache(10);
    cache.source = {{"a", "a"}};
    cache.expire_next = true;
    EXPECT_EQ(1, cache.LoadOf("a"));
    EXPECT_EQ(2, cache.LoadOf("a")) << "expired records are loaded again";
    cache.source["a"] = "";
    EXPECT_EQ(0, cache.LoadOf("a"));
    EXPECT_EQ(1u, cache.Size()) << "the expired record stays";
    EXPECT_EQ(0, cache.LoadOf("nobody"));
    EXPECT_FALSE(cache.Knows("nobody"));
}

TEST(NameCache, ReloadRemoveAndNotLoadedNames)
{
    ScriptedCache cache(10);
    AddNames(cache, {"a", "b"});
    EXPECT_EQ(0, cache.Reload("a", "b"));
    EXPECT_FALSE(cache.Knows("a"));
    EXPECT_TRUE(cache.Knows("b")) << "known but not loaded";
    EXPECT_EQ(0u, cache.Size());

    EXPECT_EQ(1, cache.LoadOf("a"));
    EXPECT_EQ(2, cache.LoadOf("b"));
    EXPECT_EQ(0, cache.Reload("a", "b"));
    EXPECT_EQ(0u, cache.Size()) << "both records dropped";
    EXPECT_EQ(3, cache.LoadOf("b"));

    cache.MarkNotLoaded("b");
    EXPECT_EQ(0u, cache.Size());
    EXPECT_EQ(4, cache.LoadOf("b"));
    cache.Remove("b");
    EXPECT_FALSE(cache.Knows("b"));
    EXPECT_EQ((std::list<std::string>{}), cache.Names());
}

// Records are filed under the name the source gives. When that name is
// another name altogether, eviction and reloads must still drop the index
// entry that reaches the record, or a later Get hands out a freed record.
TEST(NameCache, NeverHandsOutADroppedRecord)
{
    ScriptedCache cache(1);
    cache.source = {{"alias", "real"}, {"real", "real"}, {"other", "other"}};
    EXPECT_EQ(1, cache.LoadOf("alias"));
    EXPECT_EQ(1, cache.LoadOf("real")) << "filed under the source's name";
    EXPECT_EQ(2, cache.LoadOf("other")) << "evicts real";
    EXPECT_EQ(3, cache.LoadOf("real"));
    EXPECT_EQ(4, cache.LoadOf("other"));
    EXPECT_EQ(1u, cache.Size());

    cache.Reload("other", "real");
    EXPECT_EQ(0u, cache.Size());
    EXPECT_EQ(5, cache.LoadOf("real"));

    ScriptedCache none(0);
    AddNames(none, {"a"});
    auto found = none.Get("a");
    ASSERT_NE(none.End(), found) << "a capacity of 0 still hands out the record it loaded";
    EXPECT_EQ("a", found->record.name);
}

TEST(NameCache, CopyKeepsNamesRecordsAndLimits)
{
    ScriptedCache source(2);
    AddNames(source, {"b", "a", "c"});
    source.LoadOf("b");
    source.LoadOf("a");
    source.MarkNotLoaded("c");

    ScriptedCache copy(100);
    AddNames(copy, {"b", "a", "c"});
    copy.loads = 10;
    copy.CopyFrom(source);
    EXPECT_EQ((std::list<std::string>{"a", "b", "c"}), copy.Names());
    EXPECT_EQ(2u, copy.Size());
    // The copy's recency order is the index order: a, then b.
    EXPECT_EQ(11, copy.LoadOf("c")) << "c was known, not loaded";
    EXPECT_EQ(1, copy.LoadOf("b")) << "b kept its record";
    EXPECT_EQ(12, copy.LoadOf("a")) << "a was evicted as the least recent";
}
