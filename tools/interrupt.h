// Ctrl-C as a request to stop: the handler only raises a flag, and the work
// in progress looks at it between chunks. A system call that is waiting
// (a FIFO's open, a read from a pipe) is broken off with EINTR on the main
// thread and on every thread that has asked for it, and so is any wait they
// enter afterwards.
#ifndef TAMVORN_TOOLS_INTERRUPT_H
#define TAMVORN_TOOLS_INTERRUPT_H

namespace tamvorn::tool {

// Exit status of a run stopped by Ctrl-C, as a shell reports SIGINT.
constexpr int InterruptedExitCode = 130;

// Installs the handler; the calling thread is the one that receives Ctrl-C.
void CatchInterrupts();
bool Interrupted();

// While an object lives, Ctrl-C also breaks off the waits of its thread.
class InterruptibleThread {
public:
  InterruptibleThread();
  ~InterruptibleThread();
  InterruptibleThread(const InterruptibleThread &) = delete;
  InterruptibleThread &operator=(const InterruptibleThread &) = delete;

private:
  int slot;
};

} // namespace tamvorn::tool

#endif
