// "batch_all_action" and "batch_all_polling". The action forks a child that
// enables or disables the users while the parent replies at once; the two
// processes meet only in the progress segment (batch_progress.h) and the
// stores.
//
// The child must not keep what belongs to the request: it opens its own
// stores (SQLite handles must not cross a fork, so the parent closes its
// own before forking), leaves the web server's session, and points its
// standard streams at /dev/null so the web server sees the reply end when
// the parent exits rather than when the batch does.
#include "adminapi/batch_enabling.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "adminapi/batch_progress.h"
#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/privilege_change.h"
#include "adminapi/tarnwell_handler.h"
#include "adminapi/user_enumeration.h"
#include "appliance/sdk/process.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/sync_enabling.h"

volatile sig_atomic_t abort_flag = 0;

void BatchAbortHandler(int)
{
    abort_flag = 1;
}

namespace {

// Progress is published once per this many users.
constexpr int kProgressEvery = 100;

// SIGTERM ends the batch after the current user. SA_RESTART lets the
// current user's socket exchanges with the daemons finish instead of
// failing with EINTR, so no user is left half enabled.
void CatchAbort()
{
    abort_flag = 0;
    struct sigaction action = {};
    action.sa_handler = BatchAbortHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

// Standard input, output and error onto /dev/null (output flushed first).
void LeaveStandardStreams()
{
    std::fflush(stdout);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0)
        return;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        dup2(null_fd, fd);
    if (null_fd > STDERR_FILENO)
        close(null_fd);
}

void PublishProgress(const char* status, int done, int total)
{
    BatchLock lock;
    if (lock.Locked())
        WriteBatchStatusLocked(status, done, total);
}

// Enables or disables each listed user until the list ends, SIGTERM came,
// or a user fails for a reason that will fail the rest too. The names
// changed go into `done`.
void WorkThroughUsers(PVLIBSZLIST names, int total, bool enable, int user_type, const char* status,
                      std::vector<std::string>& done)
{
    for (int i = 0; i < total && !abort_flag; ++i) {
        if (i % kProgressEvery == 0)
            PublishProgress(status, i, total);
        const char* entry = VLIBCSzListGet(names, i);
        const std::string name = entry ? entry : "";
        const int rc = enable ? EnableUserService(name, user_type) : DisableUserService(name);
        if (rc >= 0) {
            done.push_back(name);
        } else if (rc != kSyncEnableAlreadyThere) {
            HandlerSyslog(__LINE__, "Fail enable user[%s]", name.c_str());
            if (rc == kSyncEnableServiceOff || rc == kSyncEnableNoDaemon) {
                HandlerSyslog(__LINE__, "There are error we must Abort the batch\n");
                return;
            }
        }
    }
    if (abort_flag)
        HandlerSyslog(__LINE__, "Batch action Aborted.");
}

}  // namespace

void TarnwellHandler::BatchAllAction(const Json::Value& body)
{
    Json::Value result(Json::objectValue);
    const bool enable = JsonBool(body, "enable", false);
    const char* status = enable ? "enabling" : "disabling";
    UserQuery query;
    query.user_type = JsonText(body, "usertype");
    query.domain_name = JsonText(body, "domain_name");
    query.query = JsonText(body, "query");

    if (!m_web.IsAdmin()) {
        SetError(result, "warning", "err_admin_only");
    } else if (const char* refusal = DirectoryRefusal(query.user_type)) {
        SetError(result, "warning", refusal);
    } else {
        BatchLock lock;
        std::string running;
        int done = 0;
        int total = 0;
        if (!lock.Locked()) {
            SetError(result, "warning", "err_sys");
            HandlerSyslog(__LINE__, "open fail");
        } else if (ReadBatchStatusLocked(running, done, total) == 0) {
            // Two batches would share the one progress segment.
            SetError(result, "warning", "err_batch_running");
        } else if (BatchRunLock run; !run.Held()) {
            // A batch without its segment: one whose progress could not be
            // written.
            SetError(result, "warning", "err_batch_running");
        } else {
            CloseStores();
            std::fflush(nullptr);  // nothing buffered may be written twice
            const pid_t child = VLIBCProcForkChildNoWait();
            if (child == 0) {
                lock.Abandon();  // the parent's hold; closing our copy keeps it
                RunBatchChild(enable, status, query, run);
            }
            if (child < 0) {
                SetErrorLine(result, "warning", "err_sys", 1499);
                HandlerSyslog(__LINE__, "fork fail");
            } else {
                run.Abandon();  // the child's copy holds it for the whole batch
                // Published before the reply, so a poll right after it (or a
                // second batch) already finds this one running.
                WriteBatchStatusLocked(status, 0, 0);
                result["batch_all_status"] = status;
            }
        }
    }
    SetSuccess(result, !result.isMember("errinfo"));
    WriteResponse(result, kJsonContentType);
}

void TarnwellHandler::RunBatchChild(bool enable, const char* status, const UserQuery& query, BatchRunLock& run)
{
    CatchAbort();
    setsid();
    LeaveStandardStreams();

    std::vector<std::string> done;
    NameList names;
    int total = -1;
    if (InitializeDB() < 0) {
        HandlerSyslog(__LINE__, "Failed to init syncfolder db");
    } else {
        m_db_opened = true;
        if (!names.list)
            HandlerSyslog(__LINE__, "Out of memory");
        else if ((total = EnumUsersByType(query, &names.list)) < 0)
            HandlerSyslog(__LINE__, "Fail to enumerate users");
    }
    if (total < 0) {
        HandlerSyslog(__LINE__, "batch all fail");
        RemoveBatchSegment(&run);  // the parent's first word of this batch
        CloseStores();
        _exit(0);
    }
    WorkThroughUsers(names.list, total, enable, KindOf(query.user_type).user_type, status, done);

    // The audit entries go in before the segment goes, so a batch that
    // reads as idle is over, entries and all.
    std::vector<db::Log> audit;
    for (const std::string& name : done)
        audit.push_back(UserAudit(query.user_type, name, enable));
    WriteAuditLogs(audit);
    RemoveBatchSegment(&run);
    _exit(0);
}

void TarnwellHandler::BatchAllPolling()
{
    Json::Value result(Json::objectValue);
    std::string status;
    int done = 0;
    int total = 0;
    if (ReadBatchStatus(status, done, total) < 0) {
        result["batch_all_status"] = "idle";
    } else {
        result["batch_all_status"] = status;
        result["progress"] = done;
        result["total"] = total;
    }
    SetSuccess(result, true);
    WriteResponse(result, kJsonContentType);
}
