/*
 * Implements a value that is null or holds one integer, string, binary reference, map or array.
 * type_ says what the owned heap object behind payload_ is, and the two change together: setters
 * build the new payload first and pass it to Replace, and Clear deletes by the same tag. Const
 * accessors leave the value alone and fall back to zero, an empty value or a shared read-only one
 * on a type mismatch, whereas the key operator[], MutableArray and MutableBinary turn the value
 * into the type they need and drop its old content.
 */
#include "foundation/pobject.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// The shared read-only values the const accessors hand out. Function-local
// so that nothing is built before it is first needed.
const PObject& SharedNull()
{
    static const PObject value;
    return value;
}

const PObject::MapType& SharedMap()
{
    static const PObject::MapType value;
    return value;
}

const PObject::ArrayType& SharedArray()
{
    static const PObject::ArrayType value;
    return value;
}

const PObject::Binary& SharedBinary()
{
    static const PObject::Binary value;
    return value;
}

std::string DecimalText(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "%" PRIu64, v);
    return buf;
}

}  // namespace

// Deep copy: each non-null case allocates a payload of its own, and copying a map or array copies
// its elements through this constructor in turn.
PObject::PObject(const PObject& other)
{
    switch (other.type_) {
    case Type::Integer:
        SetInteger(other.AsUInt64());
        break;
    case Type::String:
        *this = *static_cast<const ustring*>(other.payload_);
        break;
    case Type::Binary:
        *this = *static_cast<const Binary*>(other.payload_);
        break;
    case Type::Map:
        *this = *static_cast<const MapType*>(other.payload_);
        break;
    case Type::Array:
        *this = *static_cast<const ArrayType*>(other.payload_);
        break;
    case Type::Null:
        break;
    }
}

PObject::PObject(PObject&& other) noexcept
{
    Swap(other);
}

PObject::PObject(const char* v)
{
    *this = v;
}

PObject::PObject(const ustring& v)
{
    *this = v;
}

PObject::PObject(const Binary& v)
{
    *this = v;
}

PObject& PObject::operator=(const PObject& other)
{
    // Copy first: other may be this value or live inside it.
    PObject copy(other);
    Swap(copy);
    return *this;
}

PObject& PObject::operator=(PObject&& other) noexcept
{
    if (this != &other) {
        // Taking the content out before the swap allows other to be a child: for p =
        // std::move(p["k"]), the entry is null by the time the old map is freed with taken.
        PObject taken(std::move(other));  // other becomes null
        Swap(taken);
    }
    return *this;
}

PObject& PObject::SetInteger(uint64_t v)
{
    Replace(Type::Integer, new uint64_t(v));
    return *this;
}

PObject& PObject::operator=(const char* v)
{
    Replace(Type::String, new ustring(v));
    return *this;
}

PObject& PObject::operator=(const ustring& v)
{
    Replace(Type::String, new ustring(v));
    return *this;
}

PObject& PObject::operator=(const Binary& v)
{
    Replace(Type::Binary, new Binary(v));
    return *this;
}

PObject& PObject::operator=(const MapType& v)
{
    Replace(Type::Map, new MapType(v));
    return *this;
}

PObject& PObject::operator=(const ArrayType& v)
{
    // The copy is made before Replace frees anything, so v may belong to this value, as in p =
    // p.Get("k").AsArray().
    Replace(Type::Array, new ArrayType(v));
    return *this;
}

// Takes ownership of payload, which must be a heap object of exactly the kind type names, because
// Clear casts by that tag.
void PObject::Replace(Type type, void* payload)
{
    PObject old;
    old.type_ = type_;
    old.payload_ = payload_;
    type_ = type;
    payload_ = payload;
    // `old` frees the previous payload on the way out.
}

void PObject::Clear()
{
    // The members are reset before the delete, so the value is already a valid null while its
    // content is being destroyed.
    void* payload = payload_;
    Type type = type_;
    type_ = Type::Null;
    payload_ = nullptr;
    if (!payload)
        return;
    switch (type) {
    case Type::Integer:
        delete static_cast<uint64_t*>(payload);
        break;
    case Type::String:
        delete static_cast<ustring*>(payload);
        break;
    case Type::Binary:
        delete static_cast<Binary*>(payload);
        break;
    case Type::Map:
        // Entries clear themselves (recursively) as the container goes.
        delete static_cast<MapType*>(payload);
        break;
    case Type::Array:
        delete static_cast<ArrayType*>(payload);
        break;
    case Type::Null:
        break;
    }
}

void PObject::Swap(PObject& other) noexcept
{
    std::swap(type_, other.type_);
    std::swap(payload_, other.payload_);
}

// An integer is never empty, not even 0, and a Binary is judged by its path alone, whatever its
// offset and length.
bool PObject::Empty() const
{
    switch (type_) {
    case Type::Null:
        return true;
    case Type::Integer:
        return false;
    case Type::String:
        return static_cast<const ustring*>(payload_)->empty();
    case Type::Map:
        return static_cast<const MapType*>(payload_)->empty();
    case Type::Array:
        return static_cast<const ArrayType*>(payload_)->empty();
    case Type::Binary:
        return static_cast<const Binary*>(payload_)->path.empty();
    }
    return false;
}

// No text is parsed: a string "12" gives 0, although AsString does turn the integer 12 into "12".
uint64_t PObject::AsUInt64() const
{
    return type_ == Type::Integer ? *static_cast<const uint64_t*>(payload_) : 0;
}

// Integers are tested by value and the rest by Empty: 0 is false, but the string "0" is true.
bool PObject::AsBool() const
{
    return type_ == Type::Integer ? AsUInt64() != 0 : !Empty();
}

ustring PObject::AsString() const
{
    if (type_ == Type::String)
        return *static_cast<const ustring*>(payload_);
    if (type_ == Type::Integer)
        return ustring(DecimalText(AsUInt64()));
    return ustring();
}

const PObject::MapType& PObject::AsMap() const
{
    // The reference points into the payload, so it must not be used after this value is assigned
    // or cleared.
    return type_ == Type::Map ? *static_cast<const MapType*>(payload_) : SharedMap();
}

const PObject::ArrayType& PObject::AsArray() const
{
    return type_ == Type::Array ? *static_cast<const ArrayType*>(payload_) : SharedArray();
}

const PObject::Binary& PObject::AsBinary() const
{
    return type_ == Type::Binary ? *static_cast<const Binary*>(payload_) : SharedBinary();
}

// A miss gives the shared null rather than an error, so lookups chain: Get("a").Get("b") is null
// when either key is absent.
const PObject& PObject::Get(const ustring& key) const
{
    if (type_ != Type::Map)
        return SharedNull();
    const MapType& map = *static_cast<const MapType*>(payload_);
    auto it = map.find(key);
    return it == map.end() ? SharedNull() : it->second;
}

bool PObject::HasKey(const ustring& key) const
{
    return type_ == Type::Map && static_cast<const MapType*>(payload_)->count(key) != 0;
}

PObject& PObject::operator[](const ustring& key)
{
    // Access by key makes a map out of any other type, so a string or integer held before is lost.
    if (type_ != Type::Map)
        Replace(Type::Map, new MapType());
    MapType& map = *static_cast<MapType*>(payload_);
    // lower_bound finds either the key or the place where it belongs, so one search serves both
    // the test and the insertion hint.
    auto it = map.lower_bound(key);
    if (it == map.end() || map.key_comp()(key, it->first))
        it = map.emplace_hint(it, key, PObject());
    return it->second;
}

PObject::ArrayType& PObject::MutableArray()
{
    if (type_ != Type::Array)
        Replace(Type::Array, new ArrayType());
    return *static_cast<ArrayType*>(payload_);
}

PObject::Binary& PObject::MutableBinary()
{
    if (type_ != Type::Binary)
        Replace(Type::Binary, new Binary());
    return *static_cast<Binary*>(payload_);
}

const PObject& PObject::operator[](int pos) const
{
    if (pos < 0)
        return SharedNull();
    size_t index = static_cast<size_t>(pos);
    if (type_ == Type::Array) {
        const ArrayType& array = *static_cast<const ArrayType*>(payload_);
        return index < array.size() ? array[index] : SharedNull();
    }
    if (type_ == Type::Map) {
        const MapType& map = *static_cast<const MapType*>(payload_);
        // A map position counts in key order and is reached step by step, so the cost grows with
        // pos.
        return index < map.size() ? std::next(map.begin(), pos)->second : SharedNull();
    }
    return SharedNull();
}

// The result can be written to, so the shared null of the const overload is no option and a map
// position out of range throws.
PObject& PObject::operator[](int pos)
{
    if (type_ == Type::Map && pos >= 0) {
        MapType& map = *static_cast<MapType*>(payload_);
        if (static_cast<size_t>(pos) < map.size())
            return std::next(map.begin(), pos)->second;
    }
    throw std::out_of_range("out_of_range: PObject::operator[]");
}

ustring PObject::ToString() const
{
    std::string out;
    AppendText(out);
    return ustring(out);
}

// Appends to one buffer through the whole recursion: a map with a = 1 and b = [null, "x"] gives
// {"a": 1, "b": [null, "x"]}.
void PObject::AppendText(std::string& out) const
{
    switch (type_) {
    case Type::Null:
        out += "null";
        break;
    case Type::Integer:
        out += DecimalText(AsUInt64());
        break;
    case Type::String:
        out += '"';
        out += static_cast<const ustring*>(payload_)->c_str();
        out += '"';
        break;
    case Type::Binary: {
        const Binary& b = *static_cast<const Binary*>(payload_);
        out += "{offset: ";
        out += DecimalText(b.offset);
        out += ", length: ";
        out += DecimalText(b.length);
        out += ", path: \"";
        out += b.path.c_str();
        out += "\"}";
        break;
    }
    case Type::Map: {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : *static_cast<const MapType*>(payload_)) {
            // The separator goes before each entry but the first, so an empty map gives {}.
            if (!first)
                out += ", ";
            first = false;
            out += '"';
            out += key.c_str();
            out += "\": ";
            value.AppendText(out);
        }
        out += '}';
        break;
    }
    case Type::Array: {
        out += '[';
        bool first = true;
        for (const PObject& value : *static_cast<const ArrayType*>(payload_)) {
            if (!first)
                out += ", ";
            first = false;
            value.AppendText(out);
        }
        out += ']';
        break;
    }
    }
}
