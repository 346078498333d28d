// The stream-format reader (PStream::Recv) on arbitrary bytes over a real
// channel. Property: a value that was received, sent again, reads back as
// the same value (keys without a leading "_"), and unless some key had one,
// sending that gives the same bytes again.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/pstream_wire.h"

namespace {

// Inputs must fit a socket buffer, since each is written before it is read.
constexpr size_t kMaxInput = 64 * 1024;

fuzz::ScratchDir& Scratch()
{
    static fuzz::ScratchDir dir;
    return dir;
}

int Decode(const std::string& bytes, PObject& value) { return fuzz::DecodeValue(bytes, value, Scratch().path()); }
int Encode(const PObject& value, std::string& bytes) { return fuzz::EncodeValue(value, bytes); }

// The key as the writer puts it on the wire.
ustring WireKey(const ustring& key)
{
    return key.length() > 0 && key[0] == '_' ? key.substr(1) : key;
}

// True when some map in value (at any depth) answers yes to has(map).
template <typename MapTest>
bool AnyMap(const PObject& value, const MapTest& has)
{
    if (value.IsArray()) {
        for (const PObject& element : value.AsArray())
            if (AnyMap(element, has))
                return true;
    } else if (value.IsMap()) {
        if (has(value.AsMap()))
            return true;
        for (const auto& [key, entry] : value.AsMap())
            if (AnyMap(entry, has))
                return true;
    }
    return false;
}

// Two keys of one map become the same on the wire (the writer refuses
// such a value).
bool HasCollidingKeys(const PObject& value)
{
    return AnyMap(value, [](const PObject::MapType& map) {
        std::set<ustring> seen;
        for (const auto& [key, entry] : map)
            if (!seen.insert(WireKey(key)).second)
                return true;
        return false;
    });
}

// A key that the writer sends without its leading "_": the value read back
// differs in that key, and its entries may come in another order.
bool HasUnderscoreKey(const PObject& value)
{
    return AnyMap(value, [](const PObject::MapType& map) {
        for (const auto& [key, entry] : map)
            if (WireKey(key) != key)
                return true;
        return false;
    });
}

// `second` is `first` after one trip through the writer and the reader.
bool SameAfterTrip(const PObject& first, const PObject& second)
{
    if (first.GetType() != second.GetType())
        return false;
    switch (first.GetType()) {
    case PObject::Type::Null:
        return true;
    case PObject::Type::Integer:
        return first.AsUInt64() == second.AsUInt64();
    case PObject::Type::String:
        return first.AsString() == second.AsString();
    case PObject::Type::Binary:
        return first.AsBinary().length == second.AsBinary().length;
    case PObject::Type::Array: {
        const auto& a = first.AsArray();
        const auto& b = second.AsArray();
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!SameAfterTrip(a[i], b[i]))
                return false;
        return true;
    }
    case PObject::Type::Map: {
        const auto& a = first.AsMap();
        const auto& b = second.AsMap();
        if (a.size() != b.size())
            return false;
        for (const auto& [key, entry] : a)
            if (!second.HasKey(WireKey(key)) || !SameAfterTrip(entry, second.Get(WireKey(key))))
                return false;
        return true;
    }
    }
    return false;
}

void RemoveReceivedFiles()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Scratch().path(), ignored))
        std::filesystem::remove(entry.path(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLogs();
    Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;  // not added to the corpus
    PObject received;
    if (Decode(std::string(reinterpret_cast<const char*>(data), size), received) == 0) {
        std::string sent;
        int rc = Encode(received, sent);
        if (rc != 0) {
            FUZZ_CHECK(rc == -1 && HasCollidingKeys(received), "a received value can be sent");
        } else {
            PObject again;
            FUZZ_CHECK(Decode(sent, again) == 0, "what was sent reads back");
            FUZZ_CHECK(SameAfterTrip(received, again), "what was sent reads back as the same value");
            std::string resent;
            FUZZ_CHECK(Encode(again, resent) == 0, "what was read back can be sent");
            if (!HasUnderscoreKey(received))
                FUZZ_CHECK(resent == sent, "sending it again gives the same bytes");
        }
    }
    RemoveReceivedFiles();
    return 0;
}
