// The subcommands. Each returns the process exit status; Ctrl-C ends the
// process itself, with InterruptedExitCode (see interrupt.h).
#ifndef TAMVORN_TOOLS_COMMANDS_H
#define TAMVORN_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tamvorn::tool {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// What `check` prints, as sha256sum's options of the same names choose.
struct CheckOptions {
  bool ignoreMissing = false; // a listed file that does not exist is passed over
  bool quiet = false;         // no "OK" lines
  bool status = false;        // nothing on stdout, no summary: the exit status says it
  bool warn = false;          // malformed lines are named even with `status`
  bool zero = false;          // manifest records and verdicts end with NUL, names unescaped
};

// How sum writes its lines, as sha256sum's --tag and --zero choose.
struct SumOptions {
  bool tag = false;  // "CRC32C (path) = crc"
  bool zero = false; // lines end with NUL, names unescaped
};

// `jobs` files are read at once, one thread each; 1 reads them in turn on
// the calling thread.
int RunSum(const std::vector<std::string> &paths, unsigned jobs, const SumOptions &options);
int RunCheck(const std::string &path, uint32_t expectedCRC, const CheckOptions &options);
int RunCheckManifests(const std::vector<std::string> &manifests, unsigned jobs, const CheckOptions &options);
int RunMove(const std::string &source, const std::string &destination, bool overwrite);

} // namespace tamvorn::tool

#endif
