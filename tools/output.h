// Standard output, written so that a failed write is never taken for
// success: the first error is kept, the run stops, and the exit status says so.
#ifndef TAMVORN_TOOLS_OUTPUT_H
#define TAMVORN_TOOLS_OUTPUT_H

#include <mutex>
#include <string>

namespace tamvorn::tool {

// Held by whatever writes to standard output or error, the progress line
// included, so that lines never mix and Ctrl-C finds the terminal between
// two of them. Recursive: a verdict holds it across its stderr and stdout
// lines.
std::recursive_mutex &OutputLock();

// Writes one line and its end, a newline unless EndLinesWithNul; false once
// any write has failed.
bool WriteLine(const std::string &line);
// Standard output's lines end with a NUL from here on (`--zero`), so that
// names need no escaping; stderr keeps its newlines.
void EndLinesWithNul();
// Writes `text` as it is; false once any write has failed.
bool WriteText(const std::string &text);
// Pushes buffered lines out; false once any write has failed.
bool FlushOutput();
bool OutputFailed();

// One line on stderr, "tamvorn: subject: reason", after whatever stdout
// holds, so that the lines keep their order when both reach one terminal.
void ReportError(const std::string &subject, const std::string &reason);
// One line on stderr, "tamvorn: text".
void ReportLine(const std::string &text);

// The status to exit with once the run has ended with `status`: output is
// flushed, and a write error (EPIPE included) is reported on one line and
// turns a success or failure into ExitFailure.
int FinishOutput(int status);

} // namespace tamvorn::tool

#endif
