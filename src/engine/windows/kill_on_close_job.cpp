#include "engine/windows/kill_on_close_job.h"

#if defined(_WIN32)

namespace trelvane {
namespace {

// Deliberately never closed: the system closes it when the program ends, and that ends the job's
// processes.
HANDLE program_job() noexcept {
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created == nullptr) return HANDLE{nullptr};
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(created);
            return HANDLE{nullptr};
        }
        return created;
    }();
    return job;
}

}  // namespace

bool add_to_kill_on_close_job(HANDLE process) noexcept {
    const HANDLE job = program_job();
    return job != nullptr && AssignProcessToJobObject(job, process);
}

}  // namespace trelvane

#endif
