// Windows: console events deferred for a stretch of work. The system runs a
// handler on a thread of its own and ends the process once the handlers return
// FALSE: this one notes the event and returns only when the deferral ends.
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

#include <atomic>

static std::atomic<bool> event_came;
static HANDLE released;

static BOOL WINAPI deferring_handler(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        event_came.store(true);
        WaitForSingleObject(released, INFINITE);
        break;
    default:
        break;
    }
    return FALSE;
}

void platform_defer_console_events(void) {
    event_came.store(false);
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (released != nullptr && !SetConsoleCtrlHandler(deferring_handler, TRUE)) {
        CloseHandle(released);
        released = nullptr;
    }
}

bool platform_console_event_deferred(void) {
    return event_came.load();
}

void platform_resume_console_events(void) {
    if (released == nullptr) {
        return;
    }
    SetConsoleCtrlHandler(deferring_handler, FALSE);
    // A handler that is waiting (an event that came, maybe a moment ago) goes on to
    // the default handling, which ends the process; this thread waits for that.
    SetEvent(released);
    if (event_came.load()) {
        Sleep(INFINITE);
    }
    // The event stays, for a handler that may still be on its way in.
}
