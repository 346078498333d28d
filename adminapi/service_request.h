// The package's service task on SystemPath("/tmp/vesk-service"): one
// connection per request, the 4-byte big-endian word 2, one request value,
// one reply value.
#pragma once

#include "foundation/pobject.h"

// Sends `request` and reads the reply into `reply`: 0; -1 when the task
// cannot be reached, the request cannot be sent or no whole reply comes
// (each logged to the system log with its own line). The connection is
// closed on every way out.
int SendServiceRequest(PObject& request, PObject& reply);
