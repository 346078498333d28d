// PObject: the dynamically typed value every inter-process message is made
// of: null, an unsigned 64-bit integer, a string, a byte range of a file, a
// list, or a map from ustring keys (kept in ustring byte order).
//
// Contract:
// - A plain value: copies are deep, moves steal the payload. Not thread-safe
//   (one owner at a time).
// - Signed integers are stored as their 64-bit two's-complement pattern;
//   AsInt64 gives them back. Every integer width of the language converts
//   exactly (bool gives 0 or 1).
// - Const accessors never fail: a kind mismatch or a missing entry yields 0,
//   "" or a reference to a shared, never-changed empty value, so lookups
//   can be chained (v.Get("a").Get("b").AsString()).
// - Setters build the new payload before freeing the old one, so a value can
//   be set from a part of itself (v = v.Get("inner")).
// - Only the mutable positional operator[](int) throws (std::out_of_range,
//   "out_of_range: PObject::operator[]"); allocation failure throws
//   std::bad_alloc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/ustring.h"

class PObject {
public:
    enum class Type : uint32_t { Null = 0, Array = 1, Map = 2, Integer = 3, String = 4, Binary = 5 };

    // The byte range offset .. offset+length of the file at path.
    struct Binary {
        uint64_t offset = 0;
        uint64_t length = 0;
        ustring path;
    };

    using MapType = std::map<ustring, PObject>;
    using ArrayType = std::vector<PObject>;

    PObject() = default;
    PObject(const PObject& other);
    PObject(PObject&& other) noexcept;
    PObject(bool v) { SetInteger(v ? 1 : 0); }
    PObject(int v) { SetInteger(static_cast<uint64_t>(static_cast<int64_t>(v))); }
    PObject(unsigned int v) { SetInteger(v); }
    PObject(long v) { SetInteger(static_cast<uint64_t>(static_cast<int64_t>(v))); }
    PObject(unsigned long v) { SetInteger(v); }
    PObject(long long v) { SetInteger(static_cast<uint64_t>(v)); }
    PObject(unsigned long long v) { SetInteger(v); }
    PObject(const char* v);
    PObject(const ustring& v);
    PObject(const Binary& v);
    explicit PObject(const MapType& v) { *this = v; }
    explicit PObject(const ArrayType& v) { *this = v; }
    ~PObject() { Clear(); }

    PObject& operator=(const PObject& other);
    PObject& operator=(PObject&& other) noexcept;
    PObject& operator=(bool v) { return SetInteger(v ? 1 : 0); }
    PObject& operator=(int v) { return SetInteger(static_cast<uint64_t>(static_cast<int64_t>(v))); }
    PObject& operator=(unsigned int v) { return SetInteger(v); }
    PObject& operator=(long v) { return SetInteger(static_cast<uint64_t>(static_cast<int64_t>(v))); }
    PObject& operator=(unsigned long v) { return SetInteger(v); }
    PObject& operator=(long long v) { return SetInteger(static_cast<uint64_t>(v)); }
    PObject& operator=(unsigned long long v) { return SetInteger(v); }
    PObject& operator=(const char* v);
    PObject& operator=(const ustring& v);
    PObject& operator=(const Binary& v);
    PObject& operator=(const MapType& v);
    PObject& operator=(const ArrayType& v);

    // Frees the payload (recursively) and makes the value null.
    void Clear();
    // Exchanges kind and payload; nothing is copied.
    void Swap(PObject& other) noexcept;

    Type GetType() const { return type_; }
    bool IsNull() const { return payload_ == nullptr; }
    bool IsArray() const { return type_ == Type::Array; }
    bool IsMap() const { return type_ == Type::Map; }
    bool IsInteger() const { return type_ == Type::Integer; }
    bool IsString() const { return type_ == Type::String; }
    bool IsBinary() const { return type_ == Type::Binary; }
    bool IsContainer() const { return IsArray() || IsMap(); }

    // Null: true; integer: false; string, map, array: no content;
    // binary: no path.
    bool Empty() const;

    // Integer conversions: the value cut to the width (zero- or
    // sign-extended); 0 for every other kind.
    uint64_t AsUInt64() const;
    int64_t AsInt64() const { return static_cast<int64_t>(AsUInt64()); }
    uint32_t AsUInt() const { return static_cast<uint32_t>(AsUInt64()); }
    int32_t AsInt() const { return static_cast<int32_t>(AsUInt()); }
    uint16_t AsUInt16() const { return static_cast<uint16_t>(AsUInt64()); }
    int16_t AsInt16() const { return static_cast<int16_t>(AsUInt16()); }
    uint8_t AsUInt8() const { return static_cast<uint8_t>(AsUInt64()); }
    int8_t AsInt8() const { return static_cast<int8_t>(AsUInt8()); }
    // Integer: not 0; every other kind: not Empty().
    bool AsBool() const;
    // String: a copy; integer: its unsigned 64-bit decimal text; else "".
    ustring AsString() const;

    // The payload when the kind matches, else a shared empty value.
    const MapType& AsMap() const;
    const ArrayType& AsArray() const;
    const Binary& AsBinary() const;

    // The entry's value for a map holding key, else the shared null.
    const PObject& Get(const ustring& key) const;
    bool HasKey(const ustring& key) const;

    // Turns any other kind into an empty map first; inserts a null entry
    // when key is absent; returns the entry.
    PObject& operator[](const ustring& key);
    PObject& operator[](const char* key) { return (*this)[ustring(key)]; }
    // Turns any other kind into an empty array first.
    ArrayType& MutableArray();
    // Turns any other kind into a fresh binary record first.
    Binary& MutableBinary();

    // Array: element pos; map: value of the pos-th entry in key order;
    // otherwise (or out of range) the shared null.
    const PObject& operator[](int pos) const;
    // Maps only: value of the pos-th entry in key order; any other kind or
    // position throws std::out_of_range.
    PObject& operator[](int pos);

    // One-line text for logs: null, decimal integers, "strings" (unescaped),
    // {offset: O, length: L, path: "P"}, {"key": value, ...}, [a, b].
    ustring ToString() const;

private:
    PObject& SetInteger(uint64_t v);
    // Installs a new payload of the given kind, freeing the old one after.
    void Replace(Type type, void* payload);
    void AppendText(std::string& out) const;

    Type type_ = Type::Null;
    void* payload_ = nullptr;
};
