// Applies one delta file to its basis and hands the result to the outputs
// (see FileReader for the results and the outputs' fate). Optionally also
// writes the reverse patch: a delta that turns the result back into the
// basis. A patch with a wrong magic gives -5 before any byte is output; a
// reserved command byte gives -5, a patch cut short -2, and a copy beyond
// the end of the basis -2.
#pragma once

#include "content/delta/file_reader.h"

#include <string>

class DeltaFileReader : public FileReader {
public:
    void SetFiles(const std::string& patch_path, const std::string& basis_path);
    // The same on open files (read from their start; not closed here, the
    // reader works on its own duplicates): nothing is opened by path.
    void SetFiles(int patch_fd, int basis_fd);
    void SetReversePatchPath(const std::string& path);
    int Run() override;

private:
    int Apply();

    std::string patch_path_;
    int patch_fd_ = -1;
    int basis_fd_ = -1;
    std::string basis_path_;
    std::string reverse_path_;
};
