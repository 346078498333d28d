// Service state, relay and diagnose: "diagnose".
#include "adminapi/downloads.h"
#include "adminapi/handler_log.h"
#include "adminapi/tarnwell_handler.h"
#include "foundation/file_ops.h"
#include "pkgctl/diagnose_pack.h"

namespace {

// The name the browser saves the diagnose pack under.
constexpr const char* kDiagnosePackName = "debug.dat";

}  // namespace

void TarnwellHandler::GetDiagnosePack()
{
    if (!m_web.IsAdmin()) {
        HandlerSyslog(__LINE__, "Try to GetDiagnosePack with out admin privilege");
        return;
    }
    std::string folder;
    if (CreateDownloadFolder(folder) < 0) {
        HandlerSyslog(__LINE__, "Fail to CreateDownloadFolder");
        return;
    }
    if (CreatePackageLog(folder, kFullPack) < 0)
        HandlerSyslog(__LINE__, "Fail to CreatePackageLog");
    else
        SendZip(kDiagnosePackName, folder);
    FSRemove(folder);
}
