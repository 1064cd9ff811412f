// Standard output, written so that a failed write is never taken for
// success: the first error is kept, the run stops, and the exit status says so.
#ifndef TAMVORN_TOOLS_OUTPUT_H
#define TAMVORN_TOOLS_OUTPUT_H

#include <string>

namespace tamvorn::tool {

// Writes one line and a newline; false once any write has failed.
bool WriteLine(const std::string &line);
// Writes `text` as it is; false once any write has failed.
bool WriteText(const std::string &text);
// Pushes buffered lines out; false once any write has failed.
bool FlushOutput();
bool OutputFailed();

// The status to exit with once the run has ended with `status`: output is
// flushed, and a write error (EPIPE included) is reported on one line and
// turns a success or failure into ExitFailure. An interrupted run stays one.
int FinishOutput(int status);

} // namespace tamvorn::tool

#endif
