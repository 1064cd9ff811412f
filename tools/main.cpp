// tamvorn: sum, check and move files from the command line with the
// Tamvorn library.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "files.h"
#include "interrupt.h"
#include "manifest.h"
#include "ordered_run.h"
#include "output.h"
#include "progress_line.h"

#if defined(_WIN32)
#include <io.h>
#define TAMVORN_ISATTY(fd) _isatty(fd)
#define TAMVORN_FILENO(stream) _fileno(stream)
#else
#include <unistd.h>
#define TAMVORN_ISATTY(fd) isatty(fd)
#define TAMVORN_FILENO(stream) fileno(stream)
#endif

namespace tamvorn::tool {

void ReportError(const std::string &subject, const std::string &reason) {
  std::fprintf(stderr, "tamvorn: %s: %s\n", subject.c_str(), reason.c_str());
}

namespace {

// More threads than this wait on the disk and each other.
constexpr unsigned MaximumJobs = 1024;

struct Arguments {
  bool quiet = false;
  unsigned jobs = 0; // 0: one per processor
  std::vector<std::string> sumPaths;
  bool fromManifests = false;
  std::vector<std::string> checkOperands;
  bool overwrite = false;
  std::string moveSource;
  std::string moveDestination;
};

unsigned JobCount(const Arguments &arguments) {
  return arguments.jobs > 0 ? arguments.jobs : DefaultJobCount();
}

void AddJobsOption(CLI::App *command, Arguments &arguments) {
  command
      ->add_option("-j,--jobs", arguments.jobs,
                   "Read N files at once, one thread each (default: one per processor; 1 reads them in "
                   "turn); the output keeps the input's order")
      ->type_name("N")
      ->check(CLI::Range(1u, MaximumJobs));
}

// The parse itself finds no fault with `check` operands; their count and
// the CRC's form are checked here so that the message says what is wrong.
int RunCheckCommand(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.checkOperands;
  if (arguments.fromManifests)
    return operands.empty() ? (ReportError("check", "-c needs at least one manifest"), ExitUsage)
                            : RunCheckManifests(operands, JobCount(arguments));
  if (operands.size() != 2) {
    ReportError("check", "expects FILE CRC, or -c MANIFEST...");
    return ExitUsage;
  }
  const std::optional<uint32_t> crc = ParseCRC(operands[1]);
  if (!crc) {
    ReportError(operands[1], "not a CRC (one to eight hex digits)");
    return ExitUsage;
  }
  return RunCheck(operands[0], *crc);
}

void DescribeCommands(CLI::App &app, Arguments &arguments) {
  app.add_flag("-q,--quiet", arguments.quiet, "Show no progress line");
  app.set_version_flag("--version", "tamvorn " TAMVORN_VERSION);
  app.require_subcommand(1);
  app.fallthrough();

  CLI::App *sum = app.add_subcommand("sum", "Print the CRC-32C of each file, as 'crc  path'");
  sum->add_option("FILE", arguments.sumPaths, "Files to hash; - is standard input")->required();
  AddJobsOption(sum, arguments);

  CLI::App *check = app.add_subcommand("check", "Verify FILE against CRC, or every line of manifests");
  check->add_flag("-c,--check", arguments.fromManifests, "Read 'crc  path' lines from the manifests");
  check->add_option("ARGS", arguments.checkOperands, "FILE CRC, or with -c: MANIFEST...")->required();
  AddJobsOption(check, arguments);
  check->footer("Exit status: 0 all passed, 1 any failed, 2 usage error, 130 interrupted.");

  CLI::App *move = app.add_subcommand("mv", "Move or rename SRC to DST without replacing it");
  move->add_flag("--overwrite", arguments.overwrite, "Delete DST first");
  move->add_option("SRC", arguments.moveSource, "Source path")->required();
  move->add_option("DST", arguments.moveDestination, "Destination path")->required();
}

int Dispatch(const CLI::App &app, const Arguments &arguments) {
  EnableProgressLine(!arguments.quiet && TAMVORN_ISATTY(TAMVORN_FILENO(stderr)));
  CatchInterrupts();
  if (app.got_subcommand("sum"))
    return RunSum(arguments.sumPaths, JobCount(arguments));
  if (app.got_subcommand("check"))
    return RunCheckCommand(arguments);
  return RunMove(arguments.moveSource, arguments.moveDestination, arguments.overwrite);
}

// Help and version text goes through the checked output, so that a full
// disk or a closed pipe fails --help as it fails any other output.
int PrintRequested(const CLI::App &app, const CLI::Error &request) {
  std::ostringstream text;
  const int status = app.exit(request, text, text);
  WriteText(text.str());
  return FinishOutput(status);
}

} // namespace
} // namespace tamvorn::tool

int main(int argc, char **argv) {
  using namespace tamvorn::tool;
  HoldClosedStandardStreams();
  CLI::App app("Verify files against their CRC-32C, and move files, with the Tamvorn library.", "tamvorn");
  Arguments arguments;
  DescribeCommands(app, arguments);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    return PrintRequested(app, help);
  } catch (const CLI::CallForAllHelp &help) {
    return PrintRequested(app, help);
  } catch (const CLI::CallForVersion &version) {
    return PrintRequested(app, version);
  } catch (const CLI::ParseError &error) {
    std::fprintf(stderr, "tamvorn: %s (see tamvorn --help)\n", error.what());
    return ExitUsage;
  }
  return Dispatch(app, arguments);
}
