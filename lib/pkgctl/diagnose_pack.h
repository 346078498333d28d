// The diagnose pack for support: the system log, the package's logs, a few
// appliance and package configuration files and, in the full form, the
// package's databases, staged as links (staging_folder.h) and zipped.
// Files that are missing simply do not appear in the pack.
#pragma once

#include <string>

class StagingFolder;

// What CollectDiagnoseFiles stages.
enum DiagnoseContents {
    kLightPack = 0,  // logs (three generations of each package log) and configuration
    kFullPack = 1,   // every log generation, configuration and the databases
};

// Stages the pack's files in their fixed order; the outcome of each single
// addition is not examined. The databases are left out when the database
// volume is unknown.
void CollectDiagnoseFiles(StagingFolder& staging, int contents);

// Stages the pack in `folder` (made when missing) and leaves the tree there
// for the caller to zip and remove. 0, or -1 when the folder cannot be made.
int CreatePackageLog(const std::string& folder, int contents);

// Stages the light pack in a new folder under "/tmp", zips it to `fd` and
// removes the folder again on every path. 0, or -1 when the folder cannot
// be made (nothing written) or the zip failed.
int ZipPackageLog(int fd);
