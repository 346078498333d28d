/*
 * Decides by name alone, case-sensitively: two exact matches, or a prefix that a shorter name
 * cannot match.
 */
#include "content/mac/convert_filter.h"

bool ConvertFilter::Skip(const std::string& name)
{
    static const char kSystemFamily[] = "com.apple.system.";
    return name == "com.apple.acl.text" || name == "com.apple.quarantine" ||
           name.compare(0, sizeof kSystemFamily - 1, kSystemFamily) == 0;
}
