// MacMetadata: what a Mac client keeps outside a file's data: 32 bytes of
// Finder Info, a resource fork and extended attributes (name -> bytes, in
// insertion order). The AppleDouble converter (apple_double_converter.h)
// reads and writes it. Allocation failure throws std::bad_alloc; nothing
// else throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A growable byte buffer; it starts with room for `capacity` bytes and
// grows to what an assignment needs.
class ByteBuffer {
public:
    explicit ByteBuffer(size_t capacity = 32) { bytes_.reserve(capacity); }

    void Assign(const void* data, size_t size);
    void Assign(const std::string& text) { Assign(text.data(), text.size()); }
    void Clear() { bytes_.clear(); }

    const uint8_t* Data() const { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }
    size_t Capacity() const { return bytes_.capacity(); }
    bool Empty() const { return bytes_.empty(); }
    std::string Text() const { return std::string(bytes_.begin(), bytes_.end()); }

    bool operator==(const ByteBuffer& other) const { return bytes_ == other.bytes_; }
    bool operator!=(const ByteBuffer& other) const { return !(*this == other); }

private:
    std::vector<uint8_t> bytes_;
};

// Exactly 32 bytes of Finder Info, zero until set.
class FinderInfoData {
public:
    static constexpr size_t kSize = 32;

    // Takes data only when size is exactly kSize: true, else false (nothing
    // changes).
    bool Set(const void* data, size_t size);
    void Clear();
    const uint8_t* Data() const { return bytes_; }
    bool IsZero() const;

    bool operator==(const FinderInfoData& other) const;
    bool operator!=(const FinderInfoData& other) const { return !(*this == other); }

private:
    uint8_t bytes_[kSize] = {};
};

struct ExtendedAttribute {
    std::string name;
    ByteBuffer value;

    bool operator==(const ExtendedAttribute& other) const { return name == other.name && value == other.value; }
};

using ExtendedAttributeList = std::vector<ExtendedAttribute>;

class MacMetadata {
public:
    // Room a new resource fork starts with.
    static constexpr size_t kResourceForkRoom = 1024;

    MacMetadata() : fork_(kResourceForkRoom) {}

    ExtendedAttributeList& Attributes() { return attributes_; }
    const ExtendedAttributeList& Attributes() const { return attributes_; }
    FinderInfoData& FinderInfo() { return finder_info_; }
    const FinderInfoData& FinderInfo() const { return finder_info_; }
    ByteBuffer& ResourceFork() { return fork_; }
    const ByteBuffer& ResourceFork() const { return fork_; }
    size_t AttributeCount() const { return attributes_.size(); }

    // Replaces the value of the first attribute named exactly `name`, else
    // appends one.
    void SetAttribute(const std::string& name, const ByteBuffer& value);
    // Removes the first attribute named exactly `name` (absent: nothing).
    void RemoveAttribute(const std::string& name);
    void ClearAttributes() { attributes_.clear(); }
    void ClearResourceFork() { fork_.Clear(); }
    // Zero Finder Info, empty resource fork and no attribute.
    bool IsEmpty() const;

    bool operator==(const MacMetadata& other) const;
    bool operator!=(const MacMetadata& other) const { return !(*this == other); }

private:
    ExtendedAttributeList attributes_;
    FinderInfoData finder_info_;
    ByteBuffer fork_;
};
