// Working off the work-list folder "<root>/rm" (event ProcessWorkLists).
//
// Kinds, in this order: "rotate_node" (rotate a node's versions and write a
// type-16 activity-log entry), "rotate_base" (mark a base file deleted),
// "deref_file" (drop a file reference), then "file", "delta", "node_delta"
// (unlink repository objects "<repo>/<repo|delta|node_delta>/<encoded id>").
// A work file whose records were all carried out is unlinked; one with a
// failure stays for the next pass (records already done are repeated, which
// the stores tolerate). A "deref_file" file is unlinked even on failure.
// A uuid is only ever looked up in the stores, never made part of a path.
//
// Needs db::Manager, db::LogManager and UserManager open on the data root.
// Progress lines go to standard output, failures to the Logger.
#pragma once

#include <string>
#include <vector>

#include "sweepd/work_list.h"

void ProcessRmDir(const std::string& rm_folder);

void ProcessRotateNode(const std::string& rm_folder);
void ProcessRotateBase(const std::string& rm_folder);
void ProcessDerefFile(const std::string& rm_folder);
// kind: "file", "delta" or "node_delta".
void CleanRepoObjects(const std::string& rm_folder, const std::string& kind);

// 0 when every record was carried out (or needs nothing), else -1.
// RotateNodes skips a record whose view or node does not exist and goes on
// after one whose store could not answer (the result is then -1); a failed
// rotation ends it at once with -1.
int RotateNodes(const std::vector<RotateNodeRecord>& records);
int RotateBases(const std::vector<UuidRecord>& records);
int DereferenceFiles(const std::vector<UuidRecord>& records);
