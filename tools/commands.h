// The subcommands. Each returns the process exit status.
#ifndef TAMVORN_TOOLS_COMMANDS_H
#define TAMVORN_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tamvorn::tool {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// `jobs` files are read at once, one thread each; 1 reads them in turn on
// the calling thread.
int RunSum(const std::vector<std::string> &paths, unsigned jobs);
int RunCheck(const std::string &path, uint32_t expectedCRC);
int RunCheckManifests(const std::vector<std::string> &manifests, unsigned jobs);
int RunMove(const std::string &source, const std::string &destination, bool overwrite);

// One line on stderr: "tamvorn: subject: reason".
void ReportError(const std::string &subject, const std::string &reason);

} // namespace tamvorn::tool

#endif
