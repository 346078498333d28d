#include "apple_double_peer.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "content_test_files.h"
#include "support/command_output.h"
#include "support/scratch_root.h"

namespace {

std::string Script()
{
    return SourceDir() + "/tests/peers/appledouble.py";
}

// The interpreter behind "python3", found once: a version-manager shim in
// front of it costs more than the peer's own work.
const std::string& Python()
{
    static const std::string python = [] {
        std::string path = CommandOutput("python3 -c 'import sys; print(sys.executable)'");
        while (!path.empty() && isspace(static_cast<unsigned char>(path.back())))
            path.pop_back();
        return path.empty() ? std::string("python3") : path;
    }();
    return python;
}

// Single quotes for the shell around a path of ours.
std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

}  // namespace

bool PeerBuild(const Json::Value& spec, const std::string& out)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // Through a file: one argument may not exceed 128 KiB.
    const std::string spec_path = out + ".spec.json";
    std::ofstream(spec_path) << Json::writeString(writer, spec);
    bool ok = RunProgram({Python(), Script(), "build", "@" + spec_path, out}) == 0;
    std::remove(spec_path.c_str());
    return ok;
}

Json::Value PeerParse(const std::string& path)
{
    std::string text = CommandOutput(Quoted(Python()) + " " + Quoted(Script()) + " parse " + Quoted(path));
    Json::Value doc;
    std::istringstream in(text);
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!Json::parseFromStream(reader, in, &doc, &errors))
        return Json::Value();
    return doc;
}

bool PeerFromXattrs(const std::string& item, const std::string& out)
{
    return RunProgram({Python(), Script(), "from-xattrs", item, out}) == 0;
}

namespace {

// "- Tag 0x0009 (93 bytes):" or "| - Tag 'user.a' (3 bytes):": tag and
// length. False for other lines.
bool TagLine(const std::string& line, ExifEntry& entry)
{
    size_t at = line.find("- Tag ");
    if (at == std::string::npos)
        return false;
    size_t pos = at + 6;
    size_t end;
    if (line.compare(pos, 1, "'") == 0) {
        end = line.find("' (", pos + 1);
        if (end == std::string::npos)
            return false;
        entry.tag = line.substr(pos + 1, end - pos - 1);
        pos = end + 3;
    } else {
        end = line.find(" (", pos);
        if (end == std::string::npos)
            return false;
        entry.tag = line.substr(pos, end - pos);
        pos = end + 2;
    }
    if (line.find(" bytes):", pos) == std::string::npos)
        return false;
    entry.length = std::stol(line.substr(pos));
    entry.offset = -1;
    return true;
}

// "|     008c: 78 79 7a ...": the offset of the dump line, or -1.
long DumpOffset(const std::string& line)
{
    size_t pos = line.find_first_not_of(" |");
    size_t colon = line.find(": ", pos);
    if (pos == std::string::npos || colon == std::string::npos || colon - pos < 4 || colon - pos > 8)
        return -1;
    for (size_t i = pos; i < colon; ++i)
        if (!isxdigit(static_cast<unsigned char>(line[i])))
            return -1;
    return std::stol(line.substr(pos, colon - pos), nullptr, 16);
}

}  // namespace

std::vector<ExifEntry> ExifToolEntries(const std::string& path)
{
    // Each entry's line is followed by the first line of its dump when it
    // has bytes.
    std::vector<ExifEntry> entries;
    std::istringstream lines(CommandOutput("exiftool -v3 " + Quoted(path)));
    std::string line;
    while (std::getline(lines, line)) {
        ExifEntry entry;
        if (TagLine(line, entry)) {
            entries.push_back(entry);
        } else if (!entries.empty() && entries.back().offset < 0 && entries.back().length > 0) {
            entries.back().offset = DumpOffset(line);
        }
    }
    return entries;
}

std::string ExifToolWarnings(const std::string& path)
{
    return CommandOutput("exiftool -s -s -s -Warning " + Quoted(path));
}
