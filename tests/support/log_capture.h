// Captures the log of a test in a file of the scratch root.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "foundation/logger.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

// Sends the log to a file in the scratch root, with `component` at DEBUG.
// Text() closes the logger and returns what was written; the logger's
// settings are put back when the capture goes.
class LogCapture {
public:
    LogCapture(const ScratchRoot& root, const char* component) : path_(root.Under("/tmp/capture.log"))
    {
        ok_ = Logger::Initialize(4, path_.c_str(), "", 2) == 0;
        Logger::log_level[ustring(component)] = 7;
    }
    bool Ok() const { return ok_; }
    std::string Text() const
    {
        Logger::Close();
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    SavedProcessState saved_;
    std::string path_;
    bool ok_ = false;
};
