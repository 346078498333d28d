// Cache<T>: a least-recently-used cache of named records (users, groups,
// shares) that loads a record on a miss. Names are matched under
// NameCollation, so letter case does not count.
//
// A name is absent, known but not loaded, or loaded. Get loads a name that
// is not loaded (or whose record has expired) through the subclass's Load
// and makes it the most recently used; with a limit, the least recently
// used records beyond the capacity are dropped (their names stay known).
// Index entries are never dropped by eviction: the index grows with every
// distinct name asked for, the records stay within the capacity.
//
// Every record is reachable through exactly one index entry, so an evicted,
// reloaded or removed record is gone from the index too: Get never hands out
// a record that was dropped. An iterator from Get stays valid until the next
// call that changes this cache; callers that keep a record copy it.
//
// No lock: the owner (a cache agent) serialises the calls.
#pragma once

#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <string>

#include "platform/name_collation.h"

template <typename T>
class Cache {
public:
    // One cached record and the index key that reaches it.
    struct Entry {
        std::string key;
        T record;
    };
    using Entries = std::list<Entry>;
    using Iterator = typename Entries::iterator;

    Cache(bool limit, uint32_t capacity) : limit_(limit), capacity_(capacity) {}
    virtual ~Cache() = default;
    // Index entries point into entries_: copying goes through CopyFrom.
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // Clears, takes other's limit and capacity, then copies other's names
    // in index order: loaded records with their record, the others as known.
    virtual void CopyFrom(const Cache& other)
    {
        Clear();
        limit_ = other.limit_;
        capacity_ = other.capacity_;
        for (const auto& [key, position] : other.index_) {
            if (position) {
                entries_.push_back(**position);
                index_.emplace(key, std::prev(entries_.end()));
            } else {
                index_.emplace(key, std::nullopt);
            }
        }
    }
    // A fresh record for `name` from the source: 0 with `out` filled; -1.
    virtual int Load(const std::string& name, T& out) = 0;
    // True when a cached record must be loaded again before it is used.
    virtual bool IsExpired(const T& record) const = 0;

    // The record of `name`, loaded when not loaded or expired, now the most
    // recently used; End() when it is not loaded and cannot be loaded
    // (nothing changes then: an expired record stays).
    Iterator Get(const std::string& name)
    {
        auto found = index_.find(name);
        if (found != index_.end() && found->second && !IsExpired((*found->second)->record)) {
            Iterator hit = *found->second;
            entries_.splice(entries_.end(), entries_, hit);
            return hit;
        }
        T fresh;
        if (Load(name, fresh) < 0)
            return End();
        if (found == index_.end()) {
            // Filed under the name the source gives, which may be spelt
            // otherwise than the name asked for.
            std::string key = fresh.GetName().empty() ? name : fresh.GetName();
            found = index_.try_emplace(key, std::nullopt).first;
        }
        Iterator position;
        if (found->second) {
            position = *found->second;
            position->record = std::move(fresh);
        } else {
            position = entries_.insert(entries_.end(), Entry{found->first, std::move(fresh)});
            found->second = position;
        }
        entries_.splice(entries_.end(), entries_, position);
        Evict(position);
        return position;
    }
    Iterator End() { return entries_.end(); }

    // Drops old's index entry and record, and new's record; new becomes
    // known but not loaded, so the next Get of it loads it afresh. 0.
    int Reload(const std::string& old_name, const std::string& new_name)
    {
        Remove(old_name);
        MarkNotLoaded(new_name);
        return 0;
    }
    // `name` known but not loaded (added when absent; its record dropped).
    void MarkNotLoaded(const std::string& name)
    {
        auto found = index_.try_emplace(name, std::nullopt).first;
        DropRecord(found);
    }
    // `name`'s index entry and record removed.
    void Remove(const std::string& name)
    {
        auto found = index_.find(name);
        if (found == index_.end())
            return;
        DropRecord(found);
        index_.erase(found);
    }
    // Whether `name` is known (loaded or not).
    bool Knows(const std::string& name) const { return index_.count(name) != 0; }
    // The known names in collation order.
    std::list<std::string> Names() const
    {
        std::list<std::string> names;
        for (const auto& entry : index_)
            names.push_back(entry.first);
        return names;
    }
    // Records held (at most the capacity when limited).
    size_t Size() const { return entries_.size(); }
    void Clear()
    {
        index_.clear();
        entries_.clear();
    }

private:
    using Index = std::map<std::string, std::optional<Iterator>, NameCollation>;

    void DropRecord(typename Index::iterator found)
    {
        if (found->second)
            entries_.erase(*found->second);
        found->second.reset();
    }

    // Drops least recently used records beyond the capacity, never `keep`
    // (the record being handed out, even with a capacity of 0).
    void Evict(Iterator keep)
    {
        while (limit_ && entries_.size() > capacity_ && entries_.begin() != keep) {
            auto found = index_.find(entries_.front().key);
            found->second.reset();
            entries_.pop_front();
        }
    }

    bool limit_;
    uint32_t capacity_;
    Entries entries_;
    Index index_;
};
