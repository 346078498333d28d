// String operations on slash-separated paths (std::string). Only RealPath
// touches the file system; "." and ".." are ordinary components to all the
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

// realpath of an existing path; "" on failure.
std::string RealPath(const std::string& path);
