// ConvertFilter: which extended attributes the AppleDouble converter leaves
// out, both when writing and when reading. The default skips what belongs
// to the Mac it came from, not to the file: ACL text, the quarantine mark
// and the "com.apple.system." family. Derive to choose otherwise.
#pragma once

#include <string>

class ConvertFilter {
public:
    virtual ~ConvertFilter() = default;
    // True when the attribute named `name` is to be left out.
    virtual bool Skip(const std::string& name);
};
