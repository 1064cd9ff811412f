// Ctrl-C as a request to stop: the handler only raises a flag, and the work
// in progress looks at it between chunks.
#ifndef TAMVORN_TOOLS_INTERRUPT_H
#define TAMVORN_TOOLS_INTERRUPT_H

namespace tamvorn::tool {

// Exit status of a run stopped by Ctrl-C, as a shell reports SIGINT.
constexpr int InterruptedExitCode = 130;

void CatchInterrupts();
bool Interrupted();

} // namespace tamvorn::tool

#endif
