// MD5 digest of a byte string as 32 lower-case hexadecimal digits. Used
// for fingerprints (ACL and privilege hashes), not for security.
#pragma once

#include <string>

std::string MD5Hex(const std::string& data);
