// Ctrl-C has one owner, which ends the process: it takes the output lock,
// wipes the progress line, names what was in hand on one line and exits
// with InterruptedExitCode. No other code looks for Ctrl-C, and nothing has
// to break off a wait: a FIFO's open or a silent pipe's read simply ends
// with the process. On POSIX the signal is blocked in every thread and one
// thread waits for it; on Windows the console's control handler, which runs
// on a thread of its own, is the owner.
#ifndef TAMVORN_TOOLS_INTERRUPT_H
#define TAMVORN_TOOLS_INTERRUPT_H

#include <functional>
#include <string>

namespace tamvorn::tool {

// Exit status of a run stopped by Ctrl-C, as a shell reports SIGINT.
constexpr int InterruptedExitCode = 130;

// Called before any other thread starts. A process started with Ctrl-C
// ignored (a script's background job) keeps ignoring it.
void EndProcessOnCtrlC();
// For a step that must not be cut short (a move): Ctrl-C is held back for
// the rest of the process, and the step's own result is the exit status.
void HoldOffCtrlC();

// What the interrupted line names: the first result not yet printed, or
// nothing ("tamvorn: interrupted").
void NameInterruptedWith(std::function<std::string()> subject);

// The owner's work once Ctrl-C has come; never returns.
[[noreturn]] void EndInterrupted();
// Ends the process at once with InterruptedExitCode, leaving every other
// thread where it is.
[[noreturn]] void ExitInterrupted();

} // namespace tamvorn::tool

#endif
