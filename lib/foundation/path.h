// String operations on slash-separated paths (std::string). Only RealPath
// and IsPathUnder touch the file system; "." and ".." are ordinary components to all the
// others.
#pragma once

#include <string>
#include <vector>

// Appends every non-empty component between '/' characters to out (out is
// not cleared).
void SplitPath(const std::string& path, std::vector<std::string>& out);

// The parts joined with "/" between them; "" for none.
std::string JoinPath(const std::vector<std::string>& parts);

// Repeated and trailing slashes removed: "//a///b/" -> "/a/b",
// "a//b/" -> "a/b", "///" -> "/", "" -> "".
std::string NormalizePath(const std::string& path);

// Text before the last '/'; "/" when there is none or it is the first
// character ("a/b/" -> "a/b", "/a" -> "/", "a" -> "/").
std::string DirName(const std::string& path);

// Text after the last '/'; the whole path when there is none; "" when it
// ends with '/'.
std::string BaseName(const std::string& path);

// The components of path below base, compared by their text after
// NormalizePath: true with out holding them (empty when path is base),
// false when path is neither base nor below it.
bool ComponentsBelow(const std::string& base, const std::string& path, std::vector<std::string>& out);

// realpath of an existing path; "" on failure.
std::string RealPath(const std::string& path);

// Whether path lies at or below base, both resolved with realpath (links
// followed): the resolved path equals the resolved base or continues it
// after a '/' (whole components: "/a/bc" is not under "/a/b"). false when
// either cannot be resolved (a path that does not exist, for one).
bool IsPathUnder(const std::string& base, const std::string& path);
