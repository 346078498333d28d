// Reading one command of a delta file.
#pragma once

#include "content/delta/buffered_fd.h"

#include <cstdint>

struct PatchCommand {
    // For a literal: the delta offset where its data begins; for a copy: the
    // basis offset.
    uint64_t position = 0;
    uint64_t length = 0;
    int literal = 0;
};

// Reads the next command from the delta input; `position` counts the delta
// bytes consumed and grows past the command's header. Results: 1 a command
// was read into out, 0 the end command, -2 the delta ended early or could
// not be read, -5 a reserved command byte. A literal's data is left unread.
int ReadPatchCommand(BufferedFd& delta, uint64_t& position, PatchCommand& out);
