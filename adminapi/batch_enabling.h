// Batch enabling: the child process of "batch_all_action" works through
// the users one at a time and ends after the current user once SIGTERM
// arrives. The actions themselves are members of TarnwellHandler
// (batch_enabling.cpp); the progress they share is batch_progress.h.
#pragma once

#include <csignal>

// Set to 1 by BatchAbortHandler; 0 when a batch starts; the batch tests it
// before each user.
extern volatile sig_atomic_t abort_flag;

// The batch child's SIGTERM handler: abort_flag := 1.
void BatchAbortHandler(int signal);
