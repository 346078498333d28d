// tarnwell-seed: builds a sync data root from a JSON scenario.
//   tarnwell-seed [--ids] <scenario.json | -> <sync data root>
// --ids prints the node ids given out, as JSON, on standard output.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "seeder.h"

// Reads the JSON scenario from a file or standard input and hands it to SeedScenario with the data
// root and a base folder. Exit codes are 2 for wrong usage, 1 for an unreadable scenario or failed
// seeding, and 0 for success; the ids are printed only after success.
int main(int argc, char** argv)
{
    bool print_ids = false;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--ids") == 0) {
        print_ids = true;
        ++arg;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: tarnwell-seed [--ids] <scenario.json | -> <sync data root>\n");
        return 2;
    }
    std::string scenario_path = argv[arg];
    Json::Value scenario;
    Json::CharReaderBuilder reader;
    std::string errors;
    bool parsed;
    SeedOptions options;
    options.root = argv[arg + 1];
    if (scenario_path == "-") {
        parsed = Json::parseFromStream(reader, std::cin, &scenario, &errors);
        // Standard input has no folder of its own, so the working folder is the base.
        options.base_dir = std::filesystem::current_path().string();
    } else {
        std::ifstream in(scenario_path);
        parsed = in && Json::parseFromStream(reader, in, &scenario, &errors);
        // Made absolute first, because a bare "a.json" has an empty parent path; run in /work,
        // this gives "/work".
        options.base_dir = std::filesystem::absolute(scenario_path).parent_path().string();
    }
    if (!parsed) {
        std::fprintf(stderr, "tarnwell-seed: cannot read %s: %s\n", scenario_path.c_str(), errors.c_str());
        return 1;
    }
    Json::Value ids;
    std::string error;
    if (SeedScenario(scenario, options, ids, error) != 0) {
        std::fprintf(stderr, "tarnwell-seed: %s\n", error.c_str());
        return 1;
    }
    if (print_ids) {
        Json::StreamWriterBuilder writer;
        // Empty indentation keeps the JSON on one line.
        writer["indentation"] = "";
        std::cout << Json::writeString(writer, ids) << "\n";
    }
    return 0;
}
