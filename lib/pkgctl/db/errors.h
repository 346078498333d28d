// Result codes of the package database library (namespace db).
//
// Every operation returns an int: 0 (or a non-negative count) on success,
// one of the negative codes below on failure. GetErrMsg names a code by its
// absolute value, so GetErrMsg(-3) and GetErrMsg(3) both give
// "No such entry".
#pragma once

namespace db {

enum ErrorCode {
    kOk = 0,
    kErrInvalidArgument = -1,  // bad argument, unknown sort key, unbound handle
    kErrIo = -2,               // the store file could not be opened, read or written
    kErrNoEntry = -3,          // no such node, version, view, file or sync folder
    kErrNoMemory = -4,
    kErrSystem = -5,           // any other SQLite or system failure
    kErrNodeExists = -6,
};

// 0 "Successful", 1 "Invalid argument", 2 "I/O error", 3 "No such entry",
// 4 "Out of memory", 5 "System error", 6 "Node already exists", anything
// else "Invalid error number".
const char* GetErrMsg(int code);

}  // namespace db
