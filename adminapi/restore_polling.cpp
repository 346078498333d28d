// "restore_polling": how far the running restore has come, for the page's
// progress bar. Runs without the stores; the restoring request is another
// process, and the two meet only in the progress file.
#include "adminapi/tarnwell_handler.h"
#include "content/restore_progress.h"

void TarnwellHandler::RestorePolling()
{
    RestoreProgress progress;
    progress.status = 1;
    Json::Value result(Json::objectValue);
    // No file means no restore runs: the reply is "success" alone.
    if (ReadProgress(RestoreProgressPath(), progress) >= 0) {
        result["current"] = Json::UInt(progress.current);
        result["total"] = static_cast<int>(progress.total);
    }
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}
