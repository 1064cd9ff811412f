// tamvorn: sum, check and move files from the command line with the
// Tamvorn library.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "arguments.h"
#include "commands.h"
#include "files.h"
#include "interrupt.h"
#include "manifest.h"
#include "ordered_run.h"
#include "output.h"
#include "progress_line.h"

namespace tamvorn::tool {
namespace {

// More threads than this wait on the disk and each other.
constexpr unsigned MaximumJobs = 1024;

struct Arguments {
  bool noProgress = false;
  unsigned jobs = 0; // 0: one per processor
  std::vector<std::string> sumPaths;
  SumOptions sum;
  bool fromManifests = false;
  std::vector<std::string> checkOperands;
  CheckOptions check;
  bool overwrite = false;
  std::string moveSource;
  std::string moveDestination;
  // The operands after "--", whatever they look like.
  std::vector<std::string> afterDashes;
};

// Turns the default of 0 into a real count. The option itself cannot supply 0, because its
// accepted range starts at 1.
unsigned JobCount(const Arguments &arguments) {
  return arguments.jobs > 0 ? arguments.jobs : DefaultJobCount();
}

// Used for both sum and check. They write the same field without conflict, since exactly one
// subcommand is accepted per run. A value outside 1 to MaximumJobs is a parse error, so it ends
// with ExitUsage.
CLI::Option *AddJobsOption(CLI::App *command, Arguments &arguments) {
  return command
      ->add_option("-j,--jobs", arguments.jobs,
                   "Read N files at once, one thread each (default: one per processor; 1 reads them in "
                   "turn); the output keeps the input's order")
      ->type_name("N")
      ->check(CLI::Range(1u, MaximumJobs));
}

// The parse itself finds no fault with `check` operands; their count and
// the CRC's form are checked here so that the message says what is wrong.
int RunCheckCommand(const CLI::App &check, const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.checkOperands;
  if (arguments.fromManifests) {
    // No manifest: standard input, as sha256sum reads it.
    const std::vector<std::string> manifests = operands.empty() ? std::vector<std::string>{"-"} : operands;
    return RunCheckManifests(manifests, JobCount(arguments), arguments.check);
  }
  for (const char *option : {"--jobs", "--ignore-missing", "--zero"}) {
    if (check.count(option) > 0) {
      ReportError("check", std::string(option) + " needs -c: FILE CRC checks one file");
      return ExitUsage;
    }
  }
  if (operands.size() != 2) {
    ReportError("check", "expects FILE CRC, or -c MANIFEST...");
    return ExitUsage;
  }
  const std::optional<uint32_t> crc = ParseCRC(operands[1]);
  if (!crc) {
    ReportError(operands[1], "not a CRC (one to eight hex digits)");
    return ExitUsage;
  }
  return RunCheck(operands[0], *crc, arguments.check);
}

void DescribeCommands(CLI::App &app, Arguments &arguments) {
  app.add_flag("--no-progress", arguments.noProgress, "Draw no progress line on a terminal");
  app.set_version_flag("--version", "tamvorn " TAMVORN_VERSION);
  app.require_subcommand(1);
  app.fallthrough();

  CLI::App *sum = app.add_subcommand("sum", "Print the CRC-32C of each file, as 'crc  path'");
  sum->add_option("FILE", arguments.sumPaths, "Files to hash; - is standard input");
  AddJobsOption(sum, arguments);
  sum->add_flag("--tag", arguments.sum.tag, "Write 'CRC32C (path) = crc' lines, as rhash --bsd does");
  sum->add_flag("-z,--zero", arguments.sum.zero, "End each line with NUL, not newline, and escape no name");

  CLI::App *check = app.add_subcommand("check", "Verify FILE against CRC, or every line of manifests");
  check->add_flag(
      "-c,--check", arguments.fromManifests,
      "Read checksum lines ('crc  path', '\\crc  escaped-path' or 'CRC32C (path) = crc') from the "
      "manifests");
  check->add_option("ARGS", arguments.checkOperands,
                    "FILE CRC (- is standard input), or with -c: MANIFEST... (none or -: standard input)");
  AddJobsOption(check, arguments);
  check->add_flag("--ignore-missing", arguments.check.ignoreMissing,
                  "With -c: pass over listed files that do not exist (fails when none is verified)");
  check->add_flag("-q,--quiet", arguments.check.quiet, "Print no OK lines, only failures");
  check->add_flag("--status", arguments.check.status,
                  "Print no verdicts and no summary: the exit status says it (reasons still go to stderr)");
  check->add_flag("-w,--warn", arguments.check.warn, "Name malformed manifest lines even with --status");
  check->add_flag("-z,--zero", arguments.check.zero,
                  "With -c: manifest records end with NUL (as sum -z writes them), and so do the verdicts");
  check->footer("Exit status: 0 all passed, 1 any failed, 2 usage error, 130 interrupted.");

  CLI::App *move = app.add_subcommand("mv", "Move or rename SRC to DST, all or nothing");
  move->add_flag(
      "--overwrite", arguments.overwrite,
      "Let the move replace a file at DST (never a directory); without it nothing at DST is replaced");
  move->add_option("SRC", arguments.moveSource, "Source path");
  move->add_option("DST", arguments.moveDestination, "Destination path");
}

// Operands after "--" are added to those before it; a subcommand's counts
// are checked once all are in.
bool TakeOperands(const CLI::App &app, Arguments &arguments) {
  std::vector<std::string> &after = arguments.afterDashes;
  if (app.got_subcommand("sum")) {
    arguments.sumPaths.insert(arguments.sumPaths.end(), after.begin(), after.end());
    if (arguments.sumPaths.empty()) {
      ReportError("sum", "expects at least one FILE (- is standard input)");
      return false;
    }
  } else if (app.got_subcommand("check")) {
    arguments.checkOperands.insert(arguments.checkOperands.end(), after.begin(), after.end());
  } else if (const CLI::App *move = app.get_subcommand("mv"); move->parsed()) {
    std::vector<std::string> paths;
    if (move->count("SRC") > 0)
      paths.push_back(arguments.moveSource);
    if (move->count("DST") > 0)
      paths.push_back(arguments.moveDestination);
    paths.insert(paths.end(), after.begin(), after.end());
    if (paths.size() != 2) {
      ReportError("mv", "expects SRC DST");
      return false;
    }
    arguments.moveSource = paths[0];
    arguments.moveDestination = paths[1];
  }
  return true;
}

// Everything after the first "--" that follows the subcommand is an
// operand, as getopt takes it; the parser is given only what comes before.
std::vector<std::string> SplitAtDashes(const std::vector<std::string> &arguments,
                                       std::vector<std::string> *after) {
  std::vector<std::string> before;
  bool inSubcommand = false;
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    if (inSubcommand && *argument == "--") {
      after->assign(argument + 1, arguments.end());
      break;
    }
    // The command's own options are all flags, so the first word that is
    // no option names the subcommand.
    inSubcommand = inSubcommand || argument->empty() || (*argument)[0] != '-';
    before.push_back(*argument);
  }
  return before;
}

int Dispatch(const CLI::App &app, const Arguments &arguments) {
  EnableProgressLine(!arguments.noProgress && StandardErrorIsTerminal(), StandardErrorColumns);
  if (arguments.sum.zero || arguments.check.zero)
    EndLinesWithNul();
  if (app.got_subcommand("mv")) {
    // RenameFile is all or nothing only when it is let finish.
    HoldOffCtrlC();
    return RunMove(arguments.moveSource, arguments.moveDestination, arguments.overwrite);
  }
  EndProcessOnCtrlC();
  if (app.got_subcommand("sum"))
    return RunSum(arguments.sumPaths, JobCount(arguments), arguments.sum);
  return RunCheckCommand(*app.get_subcommand("check"), arguments);
}

// Help and version text goes through the checked output, so that a full
// disk or a closed pipe fails --help as it fails any other output.
int PrintRequested(const CLI::App &app, const CLI::Error &request) {
  std::ostringstream text;
  // Both of CLI11's output streams are the same buffer, so the text is collected whichever one it
  // picks. The status is 0 for help and version, and FinishOutput has the last word on it.
  const int status = app.exit(request, text, text);
  WriteText(text.str());
  return FinishOutput(status);
}

} // namespace
} // namespace tamvorn::tool

namespace tamvorn::tool {
namespace {

// `given`: the arguments after the program's name.
int Run(const std::vector<std::string> &given) {
  CLI::App app("Verify files against their CRC-32C, and move files, with the Tamvorn library.", "tamvorn");
  Arguments arguments;
  DescribeCommands(app, arguments);
  try {
    std::vector<std::string> before = SplitAtDashes(given, &arguments.afterDashes);
    // The parser takes its arguments last first.
    std::reverse(before.begin(), before.end());
    app.parse(before);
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
  if (!TakeOperands(app, arguments))
    return ExitUsage;
  return Dispatch(app, arguments);
}

} // namespace
} // namespace tamvorn::tool

#if defined(_WIN32)
// Built with -municode: the command line arrives as wide characters.
int wmain(int argc, wchar_t **argv) {
  using namespace tamvorn::tool;
  std::vector<std::string> arguments;
  if (!ArgumentsInFileCodePage(argc, argv, &arguments))
    return ExitFailure;
  return Run(arguments);
}
#else
int main(int argc, char **argv) {
  using namespace tamvorn::tool;
  HoldClosedStandardStreams();
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
