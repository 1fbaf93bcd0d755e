#pragma once

// Windows: a job object that holds the program's children and ends them all when the program ends,
// however it ends, because the system closes the program's last handle to the job then.

#if defined(_WIN32)
#include <windows.h>

namespace trelvane {

// Puts the process into the program's job (made on first use). False when that failed; the
// process then runs on its own. Any thread.
bool add_to_kill_on_close_job(HANDLE process) noexcept;

}  // namespace trelvane
#endif
