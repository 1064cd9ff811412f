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

namespace tamvorn::tool {
namespace {

// More threads than this wait on the disk and each other.
constexpr unsigned MaximumJobs = 1024;

// CLI11 keeps references to these fields from DescribeCommands on and writes them during the
// parse, so the object must outlive app.parse. A default stands when its option is not given.
struct Arguments {
  bool noProgress = false;
  unsigned jobs = 0; // 0: one per processor
  std::vector<std::string> sumPaths;
  bool fromManifests = false;
  std::vector<std::string> checkOperands;
  CheckOptions check;
  bool overwrite = false;
  std::string moveSource;
  std::string moveDestination;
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
  if (arguments.fromManifests)
    return operands.empty() ? (ReportError("check", "-c needs at least one manifest"), ExitUsage)
                            : RunCheckManifests(operands, JobCount(arguments), arguments.check);
  // Asks whether the option was given rather than what it holds: `check --jobs 4 a.bin 1f` is
  // refused with ExitUsage instead of having its option silently ignored.
  for (const char *option : {"--jobs", "--ignore-missing"}) {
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
  // Tests whether there is a value, not what it is, so a CRC of 0 still goes on to RunCheck.
  if (!crc) {
    ReportError(operands[1], "not a CRC (one to eight hex digits)");
    return ExitUsage;
  }
  return RunCheck(operands[0], *crc, arguments.check);
}

void DescribeCommands(CLI::App &app, Arguments &arguments) {
  app.add_flag("--no-progress", arguments.noProgress, "Draw no progress line on a terminal");
  app.set_version_flag("--version", "tamvorn " TAMVORN_VERSION);
  // Exactly one subcommand must be given; Dispatch relies on this when it treats whatever is
  // neither mv nor sum as check.
  app.require_subcommand(1);
  // Subcommands copy this setting when they are added, so it has to precede them. With it,
  // `tamvorn sum a.bin --no-progress` finds the flag although it belongs to the main command.
  app.fallthrough();

  CLI::App *sum = app.add_subcommand("sum", "Print the CRC-32C of each file, as 'crc  path'");
  sum->add_option("FILE", arguments.sumPaths, "Files to hash; - is standard input")->required();
  AddJobsOption(sum, arguments);

  CLI::App *check = app.add_subcommand("check", "Verify FILE against CRC, or every line of manifests");
  check->add_flag(
      "-c,--check", arguments.fromManifests,
      "Read checksum lines ('crc  path', '\\crc  escaped-path' or 'CRC32C (path) = crc') from the "
      "manifests");
  // One list serves both forms, because only -c decides whether `check a b` means a file and its
  // CRC or two manifests; RunCheckCommand sorts that out after the parse.
  check->add_option("ARGS", arguments.checkOperands, "FILE CRC, or with -c: MANIFEST...")->required();
  AddJobsOption(check, arguments);
  check->add_flag("--ignore-missing", arguments.check.ignoreMissing,
                  "With -c: pass over listed files that do not exist (fails when none is verified)");
  check->add_flag("-q,--quiet", arguments.check.quiet, "Print no OK lines, only failures");
  check->add_flag("--status", arguments.check.status,
                  "Print no verdicts and no summary: the exit status says it (reasons still go to stderr)");
  check->add_flag("-w,--warn", arguments.check.warn, "Name malformed manifest lines even with --status");
  check->footer("Exit status: 0 all passed, 1 any failed, 2 usage error, 130 interrupted.");

  CLI::App *move = app.add_subcommand("mv", "Move or rename SRC to DST, all or nothing");
  move->add_flag(
      "--overwrite", arguments.overwrite,
      "Let the move replace a file at DST (never a directory); without it nothing at DST is replaced");
  move->add_option("SRC", arguments.moveSource, "Source path")->required();
  move->add_option("DST", arguments.moveDestination, "Destination path")->required();
}

// Runs after a successful parse. The Ctrl-C treatment is chosen before any command starts: held
// back for mv, ending the process for the others.
int Dispatch(const CLI::App &app, const Arguments &arguments) {
  EnableProgressLine(!arguments.noProgress && StandardErrorIsTerminal());
  if (app.got_subcommand("mv")) {
    // RenameFile is all or nothing only when it is let finish.
    HoldOffCtrlC();
    return RunMove(arguments.moveSource, arguments.moveDestination, arguments.overwrite);
  }
  // Has to come before the commands that may start reading threads, as EndProcessOnCtrlC must be
  // called while no other thread runs.
  EndProcessOnCtrlC();
  if (app.got_subcommand("sum"))
    return RunSum(arguments.sumPaths, JobCount(arguments));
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

int main(int argc, char **argv) {
  using namespace tamvorn::tool;
  // Comes before anything here could open a file, which might otherwise be given the number of a
  // closed standard stream.
  HoldClosedStandardStreams();
  CLI::App app("Verify files against their CRC-32C, and move files, with the Tamvorn library.", "tamvorn");
  Arguments arguments;
  DescribeCommands(app, arguments);
  // CLI11 reports help and version requests by throwing, and those types derive from ParseError.
  // They are caught ahead of it; in the other order `--help` would print an error line and return
  // ExitUsage.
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
