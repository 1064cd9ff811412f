// RenameFile through the loaded library: what ends up at both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "library.h"
#if !defined(_WIN32)
#include "lease.h"
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace tamvorn::testing {
namespace {

namespace fs = std::filesystem;

// A file system other than the one ScratchDirectory uses. Under wine the
// rename_other_volume fixture maps drive T: onto a directory on tmpfs.
#if defined(_WIN32)
const fs::path OtherVolumeRoot = "T:\\";
#else
const fs::path OtherVolumeRoot = "/dev/shm";
#endif

// A private directory on another volume, removed afterwards.
class OtherVolumeDirectory {
public:
  explicit OtherVolumeDirectory(const fs::path &volume = OtherVolumeRoot) {
    static std::atomic<unsigned> counter{0};
    root_ = volume / ("tamvorn-rename-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
    fs::create_directories(root_);
  }
  ~OtherVolumeDirectory() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  OtherVolumeDirectory(const OtherVolumeDirectory &) = delete;
  OtherVolumeDirectory &operator=(const OtherVolumeDirectory &) = delete;

  const fs::path &root() const { return root_; }

private:
  static unsigned long ProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
  }
  fs::path root_;
};

// A file system that tests/volumes/volumes.sh mounted for this run: exfat,
// ntfs, fat, or full (a 1 MiB tmpfs, drive U: under wine). `skipped` says
// why it is not there.
struct TestVolume {
  fs::path root;
  std::string skipped;
};

TestVolume FindVolume(const std::string &name) {
  const char *volumes = std::getenv("TAMVORN_TEST_VOLUMES");
  if (volumes == nullptr)
    return {{}, "TAMVORN_TEST_VOLUMES is not set: the rename_volumes fixture mounts the file systems"};
#if defined(_WIN32)
  const fs::path base = std::string("Z:") + volumes; // wine's drive for the Unix root
#else
  const fs::path base = volumes;
#endif
  std::ifstream skip(base / (name + ".skip"));
  std::string reason;
  if (skip && std::getline(skip, reason))
    return {{}, reason};
#if defined(_WIN32)
  if (name == "full")
    return {"U:\\", GetFileAttributesA("U:\\") == INVALID_FILE_ATTRIBUTES ? "drive U: is not mapped" : ""};
#endif
  return {base / name, ""};
}

TamvornBool Rename(const char *source, const char *destination, TamvornBool overwrite) {
  return Library().renameFile(source, destination, overwrite);
}

TamvornBool Rename(const fs::path &source, const fs::path &destination, TamvornBool overwrite) {
  return Rename(source.string().c_str(), destination.string().c_str(), overwrite);
}

void WriteText(const fs::path &path, const std::string &text) {
  WriteAll(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

// What is at a path, compact enough to write in a table:
// "missing", "file(text)", "dir(name=...,name=...)" or "link(target)".
std::string Describe(const fs::path &path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found)
    return "missing";
  if (status.type() == fs::file_type::symlink)
    return "link(" + fs::read_symlink(path).filename().string() + ")";
  if (status.type() == fs::file_type::directory) {
    std::vector<std::string> entries;
    for (const auto &entry : fs::directory_iterator(path))
      entries.push_back(entry.path().filename().string() + "=" + Describe(entry.path()));
    std::sort(entries.begin(), entries.end());
    std::string text = "dir(";
    for (size_t i = 0; i < entries.size(); ++i)
      text += (i == 0 ? "" : ",") + entries[i];
    return text + ")";
  }
  const std::vector<uint8_t> bytes = ReadAll(path.string());
  return "file(" + std::string(bytes.begin(), bytes.end()) + ")";
}

std::vector<std::string> Listing(const fs::path &directory) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

enum class Source { File, Directory, Missing, LinkToFile, LinkToDestination };
enum class Destination {
  Missing,
  File,
  EmptyDirectory,
  FullDirectory,
  MissingParent,
  SourcePath,
  HardLink,
  InsideSource // the file inside a source directory
};
enum class Volume { Same, Other };
enum class Pass { Path, Null, Empty };

struct RenameCase {
  const char *name;
  Source source;
  Destination destination;
  Volume volume;
  Pass sourcePass;
  Pass destinationPass;
  TamvornBool overwrite;
  TamvornBool expected;
  const char *sourceAfter;
  const char *destinationAfter;
};

void PrintTo(const RenameCase &row, std::ostream *out) { *out << row.name; }

class RenameCases : public ::testing::TestWithParam<RenameCase> {};

struct Arranged {
  fs::path source;
  fs::path destination;
};

void ArrangeSource(Source source, const fs::path &path, const fs::path &destination) {
  switch (source) {
  case Source::File:
    WriteText(path, "alpha");
    break;
  case Source::Directory:
    fs::create_directory(path);
    WriteText(path / "inner", "alpha");
    break;
  case Source::Missing:
    break;
  case Source::LinkToFile:
    WriteText(path.parent_path() / "target", "alpha");
    fs::create_symlink("target", path);
    break;
  case Source::LinkToDestination:
    fs::create_symlink(destination, path);
    break;
  }
}

void ArrangeDestination(Destination destination, const fs::path &path, const fs::path &source) {
  switch (destination) {
  case Destination::File:
    WriteText(path, "beta");
    break;
  case Destination::EmptyDirectory:
    fs::create_directory(path);
    break;
  case Destination::FullDirectory:
    fs::create_directory(path);
    WriteText(path / "kept", "beta");
    break;
  case Destination::HardLink:
    fs::create_hard_link(source, path);
    break;
  case Destination::Missing:
  case Destination::MissingParent:
  case Destination::SourcePath:
  case Destination::InsideSource:
    break;
  }
}

Arranged Arrange(const RenameCase &row, const fs::path &here, const fs::path &there) {
  const fs::path destinationDirectory = row.volume == Volume::Other ? there : here;
  Arranged paths{here / "source", destinationDirectory / "destination"};
  if (row.destination == Destination::MissingParent)
    paths.destination = destinationDirectory / "absent" / "destination";
  if (row.destination == Destination::SourcePath)
    paths.destination = paths.source;
  if (row.destination == Destination::InsideSource)
    paths.destination = paths.source / "inner";
  // A link to the destination needs the destination in place first.
  if (row.source == Source::LinkToDestination) {
    ArrangeDestination(row.destination, paths.destination, paths.source);
    ArrangeSource(row.source, paths.source, paths.destination);
  } else {
    ArrangeSource(row.source, paths.source, paths.destination);
    ArrangeDestination(row.destination, paths.destination, paths.source);
  }
  return paths;
}

const char *Passed(Pass pass, const std::string &path) {
  switch (pass) {
  case Pass::Null:
    return nullptr;
  case Pass::Empty:
    return "";
  case Pass::Path:
    break;
  }
  return path.c_str();
}

// Names of the library's temporary files, or of anything else that should
// not be there after a call.
std::vector<std::string> Leftovers(const fs::path &directory) {
  std::vector<std::string> found;
  for (const std::string &name : Listing(directory))
    if (name.rfind(".tamvorn-", 0) == 0)
      found.push_back(name);
  return found;
}

void RunCase(const RenameCase &row, const fs::path &here, const fs::path &there) {
  const Arranged paths = Arrange(row, here, there);
  const std::string source = paths.source.string();
  const std::string destination = paths.destination.string();

  const TamvornBool result =
      Rename(Passed(row.sourcePass, source), Passed(row.destinationPass, destination), row.overwrite);

  EXPECT_EQ(result, row.expected);
  EXPECT_EQ(Describe(paths.source), row.sourceAfter);
  EXPECT_EQ(Describe(paths.destination), row.destinationAfter);
  EXPECT_EQ(Leftovers(here), std::vector<std::string>{});
  EXPECT_EQ(Leftovers(there), std::vector<std::string>{});
}

TEST_P(RenameCases, LeavesBothPathsAsExpected) {
  ScratchDirectory here;
  OtherVolumeDirectory there;
  RunCase(GetParam(), here.root(), there.root());
}

constexpr Volume Same = Volume::Same;
constexpr Volume Other = Volume::Other;
constexpr Pass Path = Pass::Path;
constexpr Pass Null = Pass::Null;
constexpr Pass Empty = Pass::Empty;

const RenameCase Cases[] = {
    {"FileOntoFileKept", Source::File, Destination::File, Same, Path, Path, 0, 0, "file(alpha)",
     "file(beta)"},
    {"FileOntoFileOverwritten", Source::File, Destination::File, Same, Path, Path, 1, 1, "missing",
     "file(alpha)"},
    {"FileToFreeName", Source::File, Destination::Missing, Same, Path, Path, 0, 1, "missing", "file(alpha)"},
    {"FileToFreeNameOverwrite", Source::File, Destination::Missing, Same, Path, Path, 1, 1, "missing",
     "file(alpha)"},
    {"OntoEmptyDirectory", Source::File, Destination::EmptyDirectory, Same, Path, Path, 0, 0, "file(alpha)",
     "dir()"},
    {"OntoEmptyDirectoryOverwrite", Source::File, Destination::EmptyDirectory, Same, Path, Path, 1, 0,
     "file(alpha)", "dir()"},
    {"OntoFullDirectory", Source::File, Destination::FullDirectory, Same, Path, Path, 0, 0, "file(alpha)",
     "dir(kept=file(beta))"},
    {"OntoFullDirectoryOverwrite", Source::File, Destination::FullDirectory, Same, Path, Path, 1, 0,
     "file(alpha)", "dir(kept=file(beta))"},
    {"MissingSource", Source::Missing, Destination::File, Same, Path, Path, 0, 0, "missing", "file(beta)"},
    // The destination is not deleted for a move that cannot happen.
    {"MissingSourceOverwrite", Source::Missing, Destination::File, Same, Path, Path, 1, 0, "missing",
     "file(beta)"},
    {"NullDestination", Source::File, Destination::File, Same, Path, Null, 0, 0, "file(alpha)", "file(beta)"},
    {"NullDestinationOverwrite", Source::File, Destination::File, Same, Path, Null, 1, 0, "file(alpha)",
     "file(beta)"},
    {"EmptyDestination", Source::File, Destination::File, Same, Path, Empty, 0, 0, "file(alpha)",
     "file(beta)"},
    {"EmptyDestinationOverwrite", Source::File, Destination::File, Same, Path, Empty, 1, 0, "file(alpha)",
     "file(beta)"},
    {"NullSource", Source::File, Destination::File, Same, Null, Path, 0, 0, "file(alpha)", "file(beta)"},
    {"NullSourceOverwrite", Source::File, Destination::File, Same, Null, Path, 1, 0, "file(alpha)",
     "file(beta)"},
    {"EmptySource", Source::File, Destination::File, Same, Empty, Path, 0, 0, "file(alpha)", "file(beta)"},
    {"EmptySourceOverwrite", Source::File, Destination::File, Same, Empty, Path, 1, 0, "file(alpha)",
     "file(beta)"},
    {"MissingParent", Source::File, Destination::MissingParent, Same, Path, Path, 0, 0, "file(alpha)",
     "missing"},
    {"MissingParentOverwrite", Source::File, Destination::MissingParent, Same, Path, Path, 1, 0,
     "file(alpha)", "missing"},
    {"DirectoryRenamed", Source::Directory, Destination::Missing, Same, Path, Path, 0, 1, "missing",
     "dir(inner=file(alpha))"},
    {"DirectoryRenamedOverwrite", Source::Directory, Destination::Missing, Same, Path, Path, 1, 1, "missing",
     "dir(inner=file(alpha))"},
    {"DirectoryOntoFullDirectory", Source::Directory, Destination::FullDirectory, Same, Path, Path, 1, 0,
     "dir(inner=file(alpha))", "dir(kept=file(beta))"},
    // The same file under one name: replacing would lose it.
    {"SamePathOverwrite", Source::File, Destination::SourcePath, Same, Path, Path, 1, 0, "file(alpha)",
     "file(alpha)"},
    // Two names of one file, as a move killed between link and unlink leaves
    // them: the move is finished by removing the source's name.
    {"HardLinkOverwrite", Source::File, Destination::HardLink, Same, Path, Path, 1, 1, "missing",
     "file(alpha)"},
    {"HardLink", Source::File, Destination::HardLink, Same, Path, Path, 0, 1, "missing", "file(alpha)"},
    {"FileToOtherVolume", Source::File, Destination::Missing, Other, Path, Path, 0, 1, "missing",
     "file(alpha)"},
    {"FileOntoFileOnOtherVolumeKept", Source::File, Destination::File, Other, Path, Path, 0, 0, "file(alpha)",
     "file(beta)"},
    {"FileOntoFileOnOtherVolumeOverwritten", Source::File, Destination::File, Other, Path, Path, 1, 1,
     "missing", "file(alpha)"},
    {"FileIntoMissingParentOnOtherVolume", Source::File, Destination::MissingParent, Other, Path, Path, 0, 0,
     "file(alpha)", "missing"},
    {"DirectoryToOtherVolume", Source::Directory, Destination::Missing, Other, Path, Path, 0, 0,
     "dir(inner=file(alpha))", "missing"},
    // A directory takes the place of a file only where it can move, and never
    // that of a directory.
    {"DirectoryOntoFileKept", Source::Directory, Destination::File, Same, Path, Path, 0, 0,
     "dir(inner=file(alpha))", "file(beta)"},
    {"DirectoryOntoFileOverwritten", Source::Directory, Destination::File, Same, Path, Path, 1, 1, "missing",
     "dir(inner=file(alpha))"},
    {"DirectoryOntoEmptyDirectory", Source::Directory, Destination::EmptyDirectory, Same, Path, Path, 0, 0,
     "dir(inner=file(alpha))", "dir()"},
    {"DirectoryOntoEmptyDirectoryOverwrite", Source::Directory, Destination::EmptyDirectory, Same, Path, Path,
     1, 0, "dir(inner=file(alpha))", "dir()"},
    {"DirectoryIntoItselfOverwrite", Source::Directory, Destination::InsideSource, Same, Path, Path, 1, 0,
     "dir(inner=file(alpha))", "file(alpha)"},
    {"DirectoryOntoFileOnOtherVolumeOverwrite", Source::Directory, Destination::File, Other, Path, Path, 1, 0,
     "dir(inner=file(alpha))", "file(beta)"},
    {"OntoEmptyDirectoryOnOtherVolumeOverwrite", Source::File, Destination::EmptyDirectory, Other, Path, Path,
     1, 0, "file(alpha)", "dir()"},
    {"MissingSourceOntoOtherVolumeOverwrite", Source::Missing, Destination::File, Other, Path, Path, 1, 0,
     "missing", "file(beta)"},
#if !defined(_WIN32)
    {"LinkOntoFileOverwritten", Source::LinkToFile, Destination::File, Same, Path, Path, 1, 1, "missing",
     "link(target)"},
    {"LinkOntoFileOnOtherVolumeOverwrite", Source::LinkToFile, Destination::File, Other, Path, Path, 1, 0,
     "link(target)", "file(beta)"},
    {"LinkRenamed", Source::LinkToFile, Destination::Missing, Same, Path, Path, 0, 1, "missing",
     "link(target)"},
    {"LinkToOtherVolume", Source::LinkToFile, Destination::Missing, Other, Path, Path, 0, 0, "link(target)",
     "missing"},
    {"LinkToDestinationOverwrite", Source::LinkToDestination, Destination::File, Same, Path, Path, 1, 0,
     "link(destination)", "file(beta)"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Rename, RenameCases, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<RenameCase> &info) { return info.param.name; });

#if !defined(_WIN32)
// The same rows on real file systems that lack RENAME_NOREPLACE, hard links
// or both: within the volume, and for the rows that cross, from the volume
// to the scratch directory and the other way round. Links are left out where
// the file system has none to make.
struct FileSystemCase {
  const char *fileSystem;
  bool inward; // the scratch directory is `here`, the volume `there`
  RenameCase row;
};

void PrintTo(const FileSystemCase &param, std::ostream *out) { *out << param.row.name; }

bool NeedsLinks(const RenameCase &row) {
  return row.source == Source::LinkToFile || row.source == Source::LinkToDestination ||
         row.destination == Destination::HardLink;
}

// fusefat loses the contents of a directory renamed on it (mv loses them
// too), and refuses to rename one over an empty directory, which is how the
// library claims the new name: a directory there stays where it is.
RenameCase OnFusefat(RenameCase row) {
  if (row.source == Source::Directory && row.expected == 1) {
    row.expected = 0;
    row.sourceAfter = "dir(inner=file(alpha))";
    row.destinationAfter = row.destination == Destination::File ? "file(beta)" : "missing";
  }
  return row;
}

std::vector<FileSystemCase> FileSystemCases() {
  std::vector<FileSystemCase> cases;
  for (const char *fileSystem : {"exfat", "ntfs", "fat"})
    for (RenameCase row : Cases) {
      if (NeedsLinks(row))
        continue;
      if (std::string(fileSystem) == "fat")
        row = OnFusefat(row);
      cases.push_back({fileSystem, false, row});
      if (row.volume == Volume::Other)
        cases.push_back({fileSystem, true, row});
    }
  return cases;
}

class RenameOnFileSystems : public ::testing::TestWithParam<FileSystemCase> {};

TEST_P(RenameOnFileSystems, LeavesBothPathsAsExpected) {
  const FileSystemCase &param = GetParam();
  const TestVolume volume = FindVolume(param.fileSystem);
  if (!volume.skipped.empty())
    GTEST_SKIP() << volume.skipped;
  OtherVolumeDirectory onVolume(volume.root);
  ScratchDirectory scratch;
  if (param.inward)
    RunCase(param.row, scratch.root(), onVolume.root());
  else
    RunCase(param.row, onVolume.root(), scratch.root());
}

INSTANTIATE_TEST_SUITE_P(Rename, RenameOnFileSystems, ::testing::ValuesIn(FileSystemCases()),
                         [](const ::testing::TestParamInfo<FileSystemCase> &info) {
                           return std::string(info.param.fileSystem) + "_" +
                                  (info.param.inward ? "Inward" : "") + info.param.row.name;
                         });
#endif

// A copy that does not fit on the other volume leaves nothing there, and the
// file it would have replaced stays.
TEST(RenameAcrossVolumes, FullVolumeKeepsEverything) {
  const TestVolume volume = FindVolume("full");
  if (!volume.skipped.empty())
    GTEST_SKIP() << volume.skipped;
  const std::vector<uint8_t> bytes = PatternBytes(2 * 1024 * 1024, 4);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "onto a file" : "to a free name");
    ScratchDirectory here;
    OtherVolumeDirectory there(volume.root);
    const std::string source = here.Write("source", bytes);
    const fs::path destination = there.root() / "destination";
    if (existing)
      WriteText(destination, "beta");
    EXPECT_EQ(Rename(source.c_str(), destination.string().c_str(), 1), 0);
    EXPECT_TRUE(ReadAll(source) == bytes);
    EXPECT_EQ(Listing(there.root()),
              existing ? std::vector<std::string>{"destination"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(Describe(destination), "file(beta)");
    }
    EXPECT_EQ(Listing(here.root()), std::vector<std::string>{"source"});
  }
}

// Only the low byte of the 32-bit slot that carries `overwrite` counts.
TEST(RenameOverwriteSlot, ReadsOnlyTheLowByte) {
  using WideSlotRename = TamvornBool(TAMVORN_CDECL *)(const char *, const char *, uint32_t);
  const auto rename = reinterpret_cast<WideSlotRename>(FindExport(Library().module, "RenameFile"));
  const struct {
    uint32_t slot;
    bool overwrites;
  } slots[] = {{256, false}, {0xFFFFFF00u, false}, {1, true}, {2, true}, {255, true}, {257, true}};
  for (const auto &row : slots) {
    SCOPED_TRACE(row.slot);
    ScratchDirectory scratch;
    const fs::path source = scratch.root() / "source", destination = scratch.root() / "destination";
    WriteText(source, "alpha");
    WriteText(destination, "beta");
    EXPECT_EQ(rename(source.string().c_str(), destination.string().c_str(), row.slot),
              row.overwrites ? 1 : 0);
    EXPECT_EQ(Describe(source), row.overwrites ? "missing" : "file(alpha)");
    EXPECT_EQ(Describe(destination), row.overwrites ? "file(alpha)" : "file(beta)");
  }
}

// Many chunks' worth, so that a copy loop that drops or repeats a block shows.
TEST(RenameAcrossVolumes, CarriesTheWholeFile) {
  const std::vector<uint8_t> bytes = PatternBytes(3 * 1024 * 1024 + 12345, 7);
  for (const bool outward : {true, false}) {
    SCOPED_TRACE(outward ? "to the other volume" : "from the other volume");
    ScratchDirectory here;
    OtherVolumeDirectory there;
    const fs::path source = (outward ? here.root() : there.root()) / "source";
    const fs::path destination = (outward ? there.root() : here.root()) / "destination";
    WriteAll(source.string(), bytes);
    EXPECT_EQ(Rename(source, destination, 0), 1);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(ReadAll(destination.string()) == bytes);
    EXPECT_EQ(Listing(destination.parent_path()), std::vector<std::string>{"destination"});
  }
}

#if !defined(_WIN32)
TEST(RenameAcrossVolumes, KeepsModeAndModificationTime) {
  ScratchDirectory here;
  OtherVolumeDirectory there;
  const fs::path source = here.root() / "source", destination = there.root() / "destination";
  WriteText(source, "alpha");
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  ASSERT_EQ(Rename(source, destination, 0), 1);
  struct stat moved;
  ASSERT_EQ(stat(destination.c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mode & 07777, 0640u);
  EXPECT_EQ(moved.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(moved.st_mtim.tv_nsec, 500);
}

// Writes beyond a small file-size limit fail part-way through the copy.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limited = {bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

private:
  struct rlimit saved_;
  void (*previous_)(int);
};

TEST(RenameAcrossVolumes, FailedCopyLeavesNoPartialFile) {
  ScratchDirectory here;
  OtherVolumeDirectory there;
  const std::vector<uint8_t> bytes = PatternBytes(1024 * 1024, 3);
  const std::string source = here.Write("source", bytes);
  const fs::path destination = there.root() / "destination";
  TamvornBool result;
  {
    FileSizeLimit limit(64 * 1024);
    result = Rename(source.c_str(), destination.c_str(), 1);
  }
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(ReadAll(source) == bytes);
  EXPECT_TRUE(Listing(there.root()).empty());
}

// A directory whose entries not even root may remove or add, for as long as
// the object lives; `held` is false where the file system or the
// capabilities do not allow it.
class ImmutableDirectory {
public:
  explicit ImmutableDirectory(const fs::path &path) : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    int flags = 0;
    held = fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    held = held && ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableDirectory() {
    int flags = 0;
    if (held && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0)
      close(fd_);
  }
  ImmutableDirectory(const ImmutableDirectory &) = delete;
  ImmutableDirectory &operator=(const ImmutableDirectory &) = delete;

  bool held = false;

private:
  int fd_;
};

// Names that cannot be removed: the destination stays, and a source that
// was copied but cannot go takes its copy back.
TEST(RenameUnremovableName, LosesNothing) {
  const struct {
    const char *name;
    bool sourceHeld; // else the destination's directory is held
    Volume destinationVolume;
  } rows[] = {{"destination cannot be deleted", false, Volume::Same},
              {"source cannot be renamed", true, Volume::Same},
              {"source copied but cannot be removed", true, Volume::Other}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory here;
    OtherVolumeDirectory there;
    fs::create_directory(here.root() / "from");
    fs::create_directory(here.root() / "to");
    const fs::path source = here.root() / "from" / "source";
    const fs::path destinationDirectory =
        row.destinationVolume == Volume::Other ? there.root() : here.root() / "to";
    const fs::path destination = destinationDirectory / "destination";
    WriteText(source, "alpha");
    if (!row.sourceHeld)
      WriteText(destination, "beta");
    ImmutableDirectory held(row.sourceHeld ? source.parent_path() : destination.parent_path());
    if (!held.held)
      GTEST_SKIP() << "cannot mark a directory immutable here";

    EXPECT_EQ(Rename(source, destination, 1), 0);
    EXPECT_EQ(Describe(source), "file(alpha)");
    EXPECT_EQ(Describe(destinationDirectory), row.sourceHeld ? "dir()" : "dir(destination=file(beta))");
  }
}

// Runs `call` in a child process as an unprivileged user (nobody, when the
// test runs as root) and returns its result, or -1 when it did not finish.
int RunUnprivileged(const std::function<TamvornBool()> &call) {
  Library(); // loaded before the fork, so the child only calls
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(100);
    _exit(call());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
    return -1;
  return WEXITSTATUS(status);
}

void HandTo(const fs::path &path, uid_t user) {
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
  }
}

// A source in `from` and, where `existing`, a destination in `to`, on one
// volume or two, all owned by root until handed to `user`.
struct UnprivilegedMove {
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();
  ScratchDirectory here;
  OtherVolumeDirectory there;
  const fs::path from = here.root() / "from";
  const fs::path to;
  const fs::path source = from / "source";
  const fs::path destination;

  UnprivilegedMove(Volume volume, bool existing)
      : to((volume == Volume::Same ? here.root() : there.root()) / "to"), destination(to / "destination") {
    fs::create_directory(from);
    fs::create_directory(to);
    WriteText(source, "alpha");
    if (existing)
      WriteText(destination, "beta");
    fs::permissions(here.root(), fs::perms::all);
  }

  int Overwrite() const {
    return RunUnprivileged([this] { return Rename(source, destination, 1); });
  }
};

// The caller may not write the source's directory, so the source cannot be
// removed: the move fails, and the file it would have replaced stays.
TEST(RenameUnprivileged, SourceThatCannotBeRemovedCostsNothing) {
  for (const Volume volume : {Volume::Same, Volume::Other}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(volume == Volume::Same ? "same volume" : "other volume") +
                   (existing ? ", onto a file" : ", to a free name"));
      const UnprivilegedMove move(volume, existing);
      if (existing)
        HandTo(move.destination, move.user);
      HandTo(move.source, move.user);
      HandTo(move.to, move.user);
      fs::permissions(move.from, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
      if (geteuid() != 0)
        fs::permissions(move.from, fs::perms::owner_write, fs::perm_options::remove);

      EXPECT_EQ(move.Overwrite(), 0);
      fs::permissions(move.from, fs::perms::owner_all);
      EXPECT_EQ(Describe(move.from), "dir(source=file(alpha))");
      EXPECT_EQ(Describe(move.to), existing ? "dir(destination=file(beta))" : "dir()");
    }
  }
}

// Mode bits protect no file on POSIX: a read-only destination is replaced
// like any other, as rename and mv replace it, when its directory may be
// written. Run unprivileged, for root would override the mode anyway.
TEST(RenameUnprivileged, ReplacesAReadOnlyDestination) {
  for (const Volume volume : {Volume::Same, Volume::Other}) {
    SCOPED_TRACE(volume == Volume::Same ? "same volume" : "other volume");
    const UnprivilegedMove move(volume, true);
    for (const fs::path &path : {move.from, move.to, move.source, move.destination})
      HandTo(path, move.user);
    fs::permissions(move.destination, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    EXPECT_EQ(move.Overwrite(), 1);
    EXPECT_EQ(Describe(move.from), "dir()");
    EXPECT_EQ(Describe(move.to), "dir(destination=file(alpha))");
  }
}

// The copy opens the leased source as any reader does: it waits for the
// lease to be broken, and the move then goes through.
TEST(RenameAcrossVolumes, MovesAFileUnderALease) {
  ScratchDirectory here;
  OtherVolumeDirectory there;
  const std::string source = here.Write("source", "alpha");
  const fs::path destination = there.root() / "destination";
  WriteText(destination, "beta");
  LeaseHolder lease(source);
  if (!lease.held)
    GTEST_SKIP() << "cannot take a write lease here";
  EXPECT_EQ(Rename(source.c_str(), destination.string().c_str(), 1), 1);
  EXPECT_TRUE(lease.WasBroken());
  EXPECT_EQ(Describe(source), "missing");
  EXPECT_EQ(Describe(there.root()), "dir(destination=file(alpha))");
}
#else
TEST(RenameAcrossVolumes, FailedCopyLeavesNoPartialFile) {
  ScratchDirectory here;
  OtherVolumeDirectory there;
  const std::string source = here.Write("source", "alpha");
  const fs::path destination = there.root() / "destination";
  // Renaming is allowed, reading for the copy is not.
  HANDLE holder = CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const TamvornBool result = Rename(source.c_str(), destination.string().c_str(), 1);
  CloseHandle(holder);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Describe(source), "file(alpha)");
  EXPECT_TRUE(Listing(there.root()).empty());
}

// What Windows callers rely on: a read-only destination, or one that
// another party holds open (with or without delete sharing), is not
// replaced, on one volume or across. And a source that cannot be removed
// after its copy (read-only, or held open) takes its copy back.
TEST(RenameProtectedFile, LosesNothing) {
  enum class Protection { ReadOnly, OpenWithoutDeleteSharing, OpenWithDeleteSharing };
  const struct {
    const char *name;
    bool protectsSource; // else the destination
    Protection protection;
    Volume volume;
  } rows[] = {
      {"read-only destination", false, Protection::ReadOnly, Volume::Same},
      {"read-only destination on the other volume", false, Protection::ReadOnly, Volume::Other},
      {"busy destination", false, Protection::OpenWithoutDeleteSharing, Volume::Same},
      {"busy destination on the other volume", false, Protection::OpenWithoutDeleteSharing, Volume::Other},
      {"destination open with delete sharing", false, Protection::OpenWithDeleteSharing, Volume::Same},
      {"destination on the other volume open with delete sharing", false, Protection::OpenWithDeleteSharing,
       Volume::Other},
      {"read-only source copied to the other volume", true, Protection::ReadOnly, Volume::Other},
      {"source open with read sharing, copied to the other volume", true,
       Protection::OpenWithoutDeleteSharing, Volume::Other},
  };
  for (const auto &row : rows) {
    for (const bool existing : {true, false}) {
      if (!row.protectsSource && !existing)
        continue;
      SCOPED_TRACE(std::string(row.name) + (existing ? ", onto a file" : ", to a free name"));
      ScratchDirectory here;
      OtherVolumeDirectory there;
      const fs::path source = here.root() / "source";
      const fs::path destination = (row.volume == Volume::Other ? there.root() : here.root()) / "destination";
      WriteText(source, "alpha");
      if (existing)
        WriteText(destination, "beta");
      const std::string held = (row.protectsSource ? source : destination).string();
      HANDLE holder = INVALID_HANDLE_VALUE;
      if (row.protection == Protection::ReadOnly) {
        ASSERT_TRUE(SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_READONLY));
      } else {
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE |
                            (row.protection == Protection::OpenWithDeleteSharing ? FILE_SHARE_DELETE : 0);
        holder = CreateFileA(held.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
      }

      const TamvornBool result = Rename(source, destination, 1);
      const DWORD attributes = GetFileAttributesA(held.c_str());
      if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);
      SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_NORMAL);

      EXPECT_EQ(result, 0);
      EXPECT_EQ(Describe(source), "file(alpha)");
      EXPECT_EQ(Describe(destination), existing ? "file(beta)" : "missing");
      EXPECT_EQ(Leftovers(here.root()), std::vector<std::string>{});
      EXPECT_EQ(Leftovers(there.root()), std::vector<std::string>{});
      if (row.protection == Protection::ReadOnly) {
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
      }
    }
  }
}
#endif

// Two threads move their own sources onto one destination at once.
struct Race {
  ScratchDirectory here;
  OtherVolumeDirectory there;
  fs::path sources[2];
  fs::path destination;
  TamvornBool results[2] = {};

  static const std::vector<uint8_t> &Contents(int which) {
    static const std::vector<uint8_t> contents[2] = {PatternBytes(256 * 1024, 1),
                                                     PatternBytes(256 * 1024, 2)};
    return contents[which];
  }

  Race(Volume from, bool existing, TamvornBool overwrite) {
    const fs::path directory = from == Volume::Same ? here.root() : there.root();
    sources[0] = directory / "first";
    sources[1] = directory / "second";
    destination = here.root() / "destination";
    for (int i = 0; i < 2; ++i)
      WriteAll(sources[i].string(), Contents(i));
    if (existing)
      WriteText(destination, "beta");
    std::atomic<bool> go{false};
    auto mover = [&](int i) {
      while (!go.load())
        std::this_thread::yield();
      results[i] = Rename(sources[i], destination, overwrite);
    };
    std::thread a(mover, 0), b(mover, 1);
    go = true;
    a.join();
    b.join();
  }

  // Each source is where it was exactly when its move returned 0, the
  // destination holds a winner's file, and nothing temporary is left.
  void ExpectNothingLost() {
    ASSERT_GE(results[0] + results[1], 1);
    const std::vector<uint8_t> arrived = ReadAll(destination.string());
    bool fromAWinner = false;
    for (int i = 0; i < 2; ++i) {
      if (results[i] == 1) {
        EXPECT_FALSE(fs::exists(sources[i])) << i;
        fromAWinner = fromAWinner || arrived == Contents(i);
      } else {
        EXPECT_TRUE(ReadAll(sources[i].string()) == Contents(i)) << i;
      }
    }
    EXPECT_TRUE(fromAWinner);
    EXPECT_EQ(Leftovers(here.root()), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(there.root()), std::vector<std::string>{});
  }
};

// Without overwrite, one move takes the free name; the other finds it taken
// and leaves its source where it was.
TEST(RenameRace, ExactlyOneSourceTakesTheName) {
  for (const Volume from : {Volume::Same, Volume::Other}) {
    SCOPED_TRACE(from == Volume::Same ? "same volume" : "from the other volume");
    for (int round = 0; round < 25; ++round) {
      Race race(from, false, 0);
      EXPECT_EQ(race.results[0] + race.results[1], 1);
      race.ExpectNothingLost();
    }
  }
}

// With overwrite, onto a file: each move replaces whatever file it finds,
// or fails with its source kept, and neither a source nor a set-aside file
// is ever lost along the way.
TEST(RenameRace, OverwritingMovesLoseNoSource) {
  for (const Volume from : {Volume::Same, Volume::Other}) {
    SCOPED_TRACE(from == Volume::Same ? "same volume" : "from the other volume");
    for (int round = 0; round < 25; ++round) {
      Race race(from, true, 1);
      race.ExpectNothingLost();
    }
  }
}

} // namespace
} // namespace tamvorn::testing
