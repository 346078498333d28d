/*
 * Holds the copying, comparing and searching behind the metadata containers. Attributes are found
 * by a linear scan, and names stay unique only while they are added through SetAttribute, since
 * Attributes() hands out the list itself.
 */
#include "content/mac/mac_metadata.h"

#include <cstring>

void ByteBuffer::Assign(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The old bytes are replaced, so data must not point into this buffer.
    bytes_.assign(bytes, bytes + size);
}

bool FinderInfoData::Set(const void* data, size_t size)
{
    if (size != kSize)
        return false;
    memcpy(bytes_, data, kSize);
    return true;
}

void FinderInfoData::Clear()
{
    memset(bytes_, 0, kSize);
}

bool FinderInfoData::IsZero() const
{
    for (uint8_t b : bytes_)
        if (b)
            return false;
    return true;
}

bool FinderInfoData::operator==(const FinderInfoData& other) const
{
    return memcmp(bytes_, other.bytes_, kSize) == 0;
}

void MacMetadata::SetAttribute(const std::string& name, const ByteBuffer& value)
{
    for (ExtendedAttribute& attribute : attributes_) {
        if (attribute.name == name) {
            attribute.value = value;
            return;
        }
    }
    attributes_.push_back({name, value});
}

void MacMetadata::RemoveAttribute(const std::string& name)
{
    for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
        if (it->name == name) {
            // Erasing invalidates the iterator, so the loop must end here; a later duplicate
            // stays.
            attributes_.erase(it);
            return;
        }
    }
}

bool MacMetadata::IsEmpty() const
{
    return finder_info_.IsZero() && fork_.Empty() && attributes_.empty();
}

bool MacMetadata::operator==(const MacMetadata& other) const
{
    // The lists compare element by element, so the same attributes in another order are unequal.
    return attributes_ == other.attributes_ && finder_info_ == other.finder_info_ && fork_ == other.fork_;
}
