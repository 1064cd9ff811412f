#include "interrupt.h"

#include <windows.h>

namespace tamvorn::tool {
namespace {

BOOL WINAPI EndOnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    return FALSE;
  EndInterrupted();
}

// Taken, so that the default action (ending the process) never comes.
BOOL WINAPI SwallowConsoleControl(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

} // namespace

// A process started with Ctrl-C disabled is not sent it, so the handler
// changes nothing there.
void EndProcessOnCtrlC() { SetConsoleCtrlHandler(EndOnConsoleControl, TRUE); }

void HoldOffCtrlC() { SetConsoleCtrlHandler(SwallowConsoleControl, TRUE); }

// No library or runtime clean-up: another thread may be inside either.
void ExitInterrupted() {
  TerminateProcess(GetCurrentProcess(), InterruptedExitCode);
  for (;;)
    Sleep(INFINITE);
}

} // namespace tamvorn::tool
