#include "support/standin_daemon.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/system_root.h"

namespace {

// A one-way request reaches the daemon's record well within this.
constexpr auto kRecordWait = std::chrono::seconds(10);

std::vector<std::string> Arguments(const std::string& record_path, const std::vector<std::string>& modes,
                                   const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"--record", record_path};
    for (const std::string& mode : modes) {
        args.push_back("--mode");
        args.push_back(mode);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A missing file gives no records. A line that does not parse, such as one cut short while it is
// being written, is left out and can appear in a later read.
std::vector<Json::Value> ReadRecords(const std::string& path)
{
    std::vector<Json::Value> records;
    std::ifstream in(path);
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, line)) {
        Json::Value record;
        std::string error;
        if (reader->parse(line.data(), line.data() + line.size(), &record, &error))
            records.push_back(record);
    }
    return records;
}

std::string Compact(const Json::Value& value)
{
    std::string text = Json::FastWriter().write(value);
    return text.substr(0, text.size() - 1);  // its line end
}

} // namespace

std::string CompactJson(const std::string& json)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string error;
    if (!reader->parse(json.data(), json.data() + json.size(), &value, &error))
        return "";
    return Compact(value);
}

StandInDaemon::StandInDaemon(const std::string& name, const std::vector<std::string>& modes,
                             const std::vector<std::string>& extra_args)
    : record_path_(SystemPath("/var/log/tw-standins/" + name + ".jsonl")),
      modes_path_(SystemPath("/var/run/tw-standins/" + name + ".modes"))
{
    // What an earlier daemon of this root left is not ours.
    std::remove(record_path_.c_str());
    // Both files must go before the process starts: removing them later could delete what the new
    // daemon has just written.
    std::remove(modes_path_.c_str());
    process_ = std::make_unique<PeerProcess>(name + ".py", Arguments(record_path_, modes, extra_args));
}

void StandInDaemon::SetModes(const std::vector<std::string>& modes)
{
    Json::Value list(Json::arrayValue);
    for (const std::string& mode : modes)
        list.append(mode);
    std::filesystem::create_directories(std::filesystem::path(modes_path_).parent_path());
    // Renamed into place, so the daemon never reads half a file.
    std::string temp = modes_path_ + ".tmp";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename. The file holds one JSON array, [] for no modes.
    std::ofstream(temp) << Json::writeString(writer, list);
    std::rename(temp.c_str(), modes_path_.c_str());
}

std::vector<Json::Value> StandInDaemon::Records(size_t at_least) const
{
    auto deadline = std::chrono::steady_clock::now() + kRecordWait;
    std::vector<Json::Value> records = ReadRecords(record_path_);
    // With at_least 0 the loop is skipped and the call returns at once. At the deadline it returns
    // what it has, so a caller may get fewer than it asked for.
    while (records.size() < at_least && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        records = ReadRecords(record_path_);
    }
    // Each connection is answered on a thread of its own, so records may be
    // written out of order: "seq" is the order the connections came in.
    std::stable_sort(records.begin(), records.end(), [](const Json::Value& a, const Json::Value& b) {
        return a["seq"].asUInt64() < b["seq"].asUInt64();
    });
    return records;
}

// `last` must be in the form Compact gives, or it matches nothing and the full wait passes. Values
// after its first match are left out.
std::vector<std::string> StandInDaemon::RequestValuesThrough(const std::string& last) const
{
    auto deadline = std::chrono::steady_clock::now() + kRecordWait;
    for (;;) {
        std::vector<std::string> values;
        uint64_t expected_seq = 1;
        bool complete = false;
        // Records() does not wait here, so this loop does the waiting itself. With seq 1, 2 and 4
        // on file it stops at 4, since 3 is expected, and tries again.
        for (const Json::Value& record : Records()) {
            // Connections are numbered from 1 as they come in: a gap is one
            // still being answered.
            if (record["seq"].asUInt64() != expected_seq++)
                break;
            values.push_back(Compact(record["value"]));
            if (values.back() == last) {
                complete = true;
                break;
            }
        }
        // At the deadline `values` may end at a gap, so everything recorded is returned instead,
        // which shows a failing test what did arrive.
        if (complete || std::chrono::steady_clock::now() >= deadline)
            return complete ? values : RequestValues();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> StandInDaemon::RequestValues(size_t at_least) const
{
    std::vector<std::string> values;
    for (const Json::Value& record : Records(at_least))
        values.push_back(Compact(record["value"]));
    return values;
}
