// Places of an item's extended-attribute sidecar files, from the platform
// (under SDK::sdk_mutex). An item has two sidecar streams, both in its
// sidecar folder: the EA stream (its extended attributes) and the resource
// stream (Finder Info and resource fork). Where the folder lies is the
// platform's choice; callers only rely on one path per item and stream and
// on both streams being inside the item's sidecar folder.
#pragma once

#include <string>
#include <vector>

namespace SDK {

constexpr char kEAStreamName[] = "QovaEAStream";
constexpr char kResourceStreamName[] = "QovaResource";
// Room the platform gets for a sidecar path: PATH_MAX with its NUL.
constexpr int kEAPathBufferSize = 4096;

// The sidecar file of stream `stream` of `item`; "" when the platform
// gives none (logged under "default_component").
std::string GetEAStreamPath(const std::string& item, const char* stream);

// The sidecar folder of `item`; "" when the platform gives none (logged).
std::string GetEADirPath(const std::string& item);

// Where stream `stream` of `item` lies as seen from the item's own folder:
// `folders` the sidecar folders below it (top first), `file` the sidecar's
// name in the last of them, so the caller reaches it from a descriptor of
// that folder. false (logged) when the platform gives none or puts it
// outside the item's folder.
bool GetEAStreamPlace(const std::string& item, const char* stream, std::vector<std::string>& folders,
                      std::string& file);

} // namespace SDK
