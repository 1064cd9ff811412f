// RenameFile through the loaded library: what ends up at both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "library.h"
#if !defined(_WIN32)
#include "lease.h"
#include "reliability/rename_steps.h"
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
class OtherVolumeDirectory : public VolumeDirectory {
public:
  explicit OtherVolumeDirectory(const fs::path &volume = OtherVolumeRoot) : VolumeDirectory(volume) {}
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
  for (const char *fileSystem : {"exfat", "ntfs", "fat", "ext4"})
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

#if !defined(_WIN32)
// A destination whose path is a few bytes short of PATH_MAX, with a short
// name: the temporary names beside it are longer than the path allows, and
// are reached relative to their directory, as mv reaches them.
TEST(RenameLongPath, LeavesRoomForTemporaryNames) {
  const struct {
    const char *name;
    bool across;
    bool existing;
    TamvornBool overwrite;
  } rows[] = {{"onto a file", false, true, 1},
              {"onto a file, across", true, true, 1},
              {"to a free name", false, false, 0},
              {"to a free name, across", true, false, 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory here;
    OtherVolumeDirectory there;
    fs::path directory = here.root();
    while (directory.string().size() + 1 + 200 + 2 < PATH_MAX) {
      directory /= std::string(200, 'n');
      fs::create_directory(directory);
    }
    while (directory.string().size() + 3 < PATH_MAX - 2) {
      directory /= "x";
      fs::create_directory(directory);
    }
    const fs::path destination = directory / "d";
    ASSERT_LT(destination.string().size(), size_t(PATH_MAX));
    ASSERT_GT(destination.string().size() + 15, size_t(PATH_MAX));
    const fs::path source = (row.across ? there.root() : here.root()) / "source";
    WriteText(source, "alpha");
    if (row.existing)
      WriteText(destination, "beta");
    ASSERT_EQ(Rename(source, destination, row.overwrite), 1) << strerror(errno);
    EXPECT_EQ(Describe(destination), "file(alpha)");
    EXPECT_EQ(Describe(source), "missing");
    EXPECT_EQ(Leftovers(directory), std::vector<std::string>{});
  }
}
#endif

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
// What mv keeps: the mode, both times (the access time as it was before
// the copy read the file, which a relatime mount would otherwise move on),
// user extended attributes and the holes of a sparse file.
TEST(RenameAcrossVolumes, KeepsWhatMvKeeps) {
  for (const bool outward : {true, false}) {
    SCOPED_TRACE(outward ? "to the other volume" : "from the other volume");
    ScratchDirectory here;
    OtherVolumeDirectory there;
    const fs::path source = (outward ? here.root() : there.root()) / "source";
    const fs::path destination = (outward ? there.root() : here.root()) / "destination";
    constexpr off_t SparseSize = 64 * 1024 * 1024;
    WriteText(source, "alpha");
    Truncate(source.string(), SparseSize);
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    const bool attributed = setxattr(source.c_str(), "user.tamvorn", "kept", 4, 0) == 0;
    // An access ACL that also lets user 65534 read: version 2, then (tag,
    // permissions, id) for the owner, that user, the group, the mask and others.
    const std::vector<uint32_t> acl = {2,          0x00060001, 0xFFFFFFFF, 0x00040002, 65534,     0x00040004,
                                       0xFFFFFFFF, 0x00040010, 0xFFFFFFFF, 0x00000020, 0xFFFFFFFF};
    const size_t aclBytes = acl.size() * sizeof(uint32_t);
    const bool listed = setxattr(source.c_str(), "system.posix_acl_access", acl.data(), aclBytes, 0) == 0;
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    ASSERT_EQ(Rename(source, destination, 0), 1);
    struct stat moved;
    ASSERT_EQ(stat(destination.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 07777, 0640u);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(moved.st_mtim.tv_nsec, 500);
    EXPECT_EQ(moved.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(moved.st_size, SparseSize);
    EXPECT_LT(moved.st_blocks * 512, 1024 * 1024) << "the holes were filled";
    if (attributed) {
      char value[16] = {};
      EXPECT_EQ(getxattr(destination.c_str(), "user.tamvorn", value, sizeof(value)), 4);
      EXPECT_STREQ(value, "kept");
    }
    if (listed) {
      std::vector<uint32_t> arrived(acl.size() + 1);
      EXPECT_EQ(getxattr(destination.c_str(), "system.posix_acl_access", arrived.data(), aclBytes + 4),
                static_cast<ssize_t>(aclBytes));
      arrived.pop_back();
      EXPECT_EQ(arrived, acl);
    }
  }
}

// A sparse file whose data fits moves onto a volume that its length would
// not fit, as mv moves it.
TEST(RenameAcrossVolumes, SparseFileFitsWhereItsDataFits) {
  const TestVolume volume = FindVolume("full");
  if (!volume.skipped.empty())
    GTEST_SKIP() << volume.skipped;
  ScratchDirectory here;
  OtherVolumeDirectory there(volume.root);
  const std::string source = here.Write("source", PatternBytes(4096, 9));
  Truncate(source, 100 * 1024 * 1024);
  const fs::path destination = there.root() / "destination";
  ASSERT_EQ(Rename(source.c_str(), destination.c_str(), 0), 1);
  EXPECT_EQ(fs::file_size(destination), 100u * 1024 * 1024);
  EXPECT_FALSE(fs::exists(source));
}

// The same from a volume that reports no holes (ntfs-3g keeps them but
// answers SEEK_DATA with the whole file): the copy finds the zero runs of
// a file that occupies less than its length, as mv does.
TEST(RenameAcrossVolumes, FindsTheHolesOfAVolumeThatReportsNone) {
  const TestVolume from = FindVolume("ntfs"), to = FindVolume("full");
  if (!from.skipped.empty() || !to.skipped.empty())
    GTEST_SKIP() << from.skipped << to.skipped;
  OtherVolumeDirectory here(from.root), there(to.root);
  const fs::path source = here.root() / "source";
  const std::vector<uint8_t> data = PatternBytes(4096, 9);
  WriteAll(source.string(), {});
  Truncate(source.string(), 100 * 1024 * 1024);
  {
    std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(50 * 1024 * 1024);
    file.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  struct stat info;
  ASSERT_EQ(stat(source.c_str(), &info), 0);
  if (info.st_blocks * 512 >= info.st_size)
    GTEST_SKIP() << "this ntfs-3g keeps no sparse files";
  const fs::path destination = there.root() / "destination";
  ASSERT_EQ(Rename(source, destination, 0), 1) << strerror(errno);
  EXPECT_EQ(fs::file_size(destination), 100u * 1024 * 1024);
  EXPECT_FALSE(fs::exists(source));
  std::ifstream copied(destination, std::ios::binary);
  copied.seekg(50 * 1024 * 1024);
  std::vector<uint8_t> back(data.size());
  copied.read(reinterpret_cast<char *>(back.data()), static_cast<std::streamsize>(back.size()));
  EXPECT_EQ(back, data);
}

// Extended attributes that the target cannot keep (exFAT, FAT) are no
// reason to fail.
TEST(RenameAcrossVolumes, MovesAttributesTheTargetCannotKeep) {
  for (const char *name : {"exfat", "fat", "ntfs"}) {
    SCOPED_TRACE(name);
    const TestVolume volume = FindVolume(name);
    if (!volume.skipped.empty())
      continue;
    ScratchDirectory here;
    OtherVolumeDirectory there(volume.root);
    const std::string source = here.Write("source", "alpha");
    setxattr(source.c_str(), "user.tamvorn", "kept", 4, 0);
    const fs::path destination = there.root() / "destination";
    EXPECT_EQ(Rename(source.c_str(), destination.c_str(), 0), 1);
    EXPECT_EQ(Describe(destination), "file(alpha)");
    EXPECT_EQ(Leftovers(there.root()), std::vector<std::string>{});
  }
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

#if !defined(_WIN32)
// The thread's error after each kind of answer, read straight after the
// call as a host reads errno.
TEST(RenameThreadError, SaysWhyEachAnswerIsGiven) {
  enum class Arrangement { Free, File, Directory, MissingSource, MissingParent, SamePath, DirectoryAcross };
  const struct {
    const char *name;
    Arrangement arrangement;
    Pass sourcePass, destinationPass;
    TamvornBool overwrite, expected;
    int error;
  } rows[] = {
      {"moved", Arrangement::Free, Path, Path, 0, 1, 0},
      {"replaced", Arrangement::File, Path, Path, 1, 1, 0},
      {"null source", Arrangement::File, Null, Path, 1, 0, EINVAL},
      {"empty destination", Arrangement::File, Path, Empty, 0, 0, EINVAL},
      {"missing source", Arrangement::MissingSource, Path, Path, 1, 0, ENOENT},
      {"missing parent", Arrangement::MissingParent, Path, Path, 0, 0, ENOENT},
      {"destination kept", Arrangement::File, Path, Path, 0, 0, EEXIST},
      {"directory kept", Arrangement::Directory, Path, Path, 0, 0, EEXIST},
      {"directory never replaced", Arrangement::Directory, Path, Path, 1, 0, EISDIR},
      {"one file under one name", Arrangement::SamePath, Path, Path, 1, 0, EEXIST},
      {"directory to another volume", Arrangement::DirectoryAcross, Path, Path, 0, 0, EXDEV},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory here;
    OtherVolumeDirectory there;
    fs::path source = here.root() / "source", destination = here.root() / "destination";
    if (row.arrangement == Arrangement::DirectoryAcross) {
      fs::create_directory(source);
      destination = there.root() / "destination";
    } else if (row.arrangement != Arrangement::MissingSource) {
      WriteText(source, "alpha");
    }
    if (row.arrangement == Arrangement::File || row.arrangement == Arrangement::MissingSource)
      WriteText(destination, "beta");
    if (row.arrangement == Arrangement::Directory)
      fs::create_directory(destination);
    if (row.arrangement == Arrangement::MissingParent)
      destination = here.root() / "absent" / "destination";
    if (row.arrangement == Arrangement::SamePath)
      destination = source;
    const std::string sourceText = source.string(), destinationText = destination.string();

    errno = ENOTTY; // whatever came before
    const TamvornBool result = Rename(Passed(row.sourcePass, sourceText),
                                      Passed(row.destinationPass, destinationText), row.overwrite);
    const int error = errno;
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(error, row.error) << strerror(error);
  }
}

// A real failure's own code, kept through the clean-up after it: the copy
// that does not fit is removed, yet the answer is ENOSPC; a source whose
// directory may not be written is copied and taken back, yet the answer is
// EACCES.
TEST(RenameThreadError, KeepsTheFirstFailureThroughTheCleanUp) {
  const TestVolume volume = FindVolume("full");
  if (!volume.skipped.empty())
    GTEST_SKIP() << volume.skipped;
  {
    ScratchDirectory here;
    OtherVolumeDirectory there(volume.root);
    const std::string source = here.Write("source", PatternBytes(2 * 1024 * 1024, 4));
    errno = 0;
    EXPECT_EQ(Rename(source.c_str(), (there.root() / "destination").c_str(), 1), 0);
    EXPECT_EQ(errno, ENOSPC);
  }
  for (const Volume volume : {Volume::Same, Volume::Other}) {
    const UnprivilegedMove move(volume, true);
    for (const fs::path &path : {move.to, move.source, move.destination})
      HandTo(path, move.user);
    fs::permissions(move.from, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    if (geteuid() != 0)
      fs::permissions(move.from, fs::perms::owner_write, fs::perm_options::remove);
    const int answered =
        RunUnprivileged([&] { return Rename(move.source, move.destination, 1) == 0 && errno == EACCES; });
    fs::permissions(move.from, fs::perms::owner_all);
    EXPECT_EQ(answered, 1) << (volume == Volume::Same ? "same volume" : "other volume");
    EXPECT_EQ(Describe(move.to), "dir(destination=file(beta))");
  }
}

// Calls made at once from child processes, each with the library loaded
// before the fork as a host would have it, and with none of the parent's
// open files.
class ProcessRace {
public:
  explicit ProcessRace(const std::vector<std::function<TamvornBool()>> &calls) {
    Library();
    int gate[2];
    if (pipe(gate) != 0)
      return;
    for (const auto &call : calls) {
      const pid_t child = fork();
      if (child == 0) {
        close(gate[1]);
        char ignored;
        while (read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        // Another process shares nothing with this one: not the turn at a
        // directory that a call paused in the parent holds.
        close_range(3, ~0u, 0);
        _exit(call());
      }
      children_.push_back(child);
      results_.push_back(-1);
    }
    close(gate[0]);
    close(gate[1]); // every child goes at once
  }
  ProcessRace(const ProcessRace &) = delete;
  ProcessRace &operator=(const ProcessRace &) = delete;

  // True once every call has returned, waiting at most `milliseconds`.
  bool Ended(int milliseconds) {
    for (int waited = 0;; ++waited) {
      bool all = true;
      for (size_t i = 0; i < children_.size(); ++i)
        all = Reap(i, WNOHANG) && all;
      if (all || waited >= milliseconds)
        return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Their results, -1 for a child that did not end normally.
  std::vector<int> Results() {
    for (size_t i = 0; i < children_.size(); ++i)
      Reap(i, 0);
    return results_;
  }

private:
  bool Reap(size_t i, int options) {
    if (children_[i] <= 0)
      return true;
    int status = 0;
    const pid_t ended = waitpid(children_[i], &status, options);
    if (ended == 0)
      return false;
    results_[i] = ended == children_[i] && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    children_[i] = 0;
    return true;
  }

  std::vector<pid_t> children_;
  std::vector<int> results_;
};

std::vector<int> RaceProcesses(const std::vector<std::function<TamvornBool()>> &calls) {
  return ProcessRace(calls).Results();
}

// Every file's contents in the directories, to find what was duplicated,
// hidden or lost.
std::multiset<std::string> ContentsIn(const std::vector<fs::path> &directories) {
  std::multiset<std::string> contents;
  for (const fs::path &directory : directories)
    for (const auto &entry : fs::directory_iterator(directory))
      if (entry.is_regular_file()) {
        const std::vector<uint8_t> bytes = ReadAll(entry.path().string());
        contents.insert(std::string(bytes.begin(), bytes.end()));
      }
  return contents;
}

struct Mover {
  fs::path source;
  std::string contents;
};

// Whether the state after a round of moves onto one destination is one the
// results explain: a 1 took its source away and left its file there, unless
// another 1 replaced it later; a 0 left its source as it was; the old file
// survives exactly when nothing replaced it; nothing is in two places and
// nothing temporary is left. Returns what is wrong, or "".
std::string Unexplained(const std::vector<int> &results, const std::vector<Mover> &movers,
                        const fs::path &destination, const std::string &old,
                        const std::vector<fs::path> &directories) {
  std::vector<std::string> winners;
  for (size_t i = 0; i < movers.size(); ++i) {
    if (results[i] != 0 && results[i] != 1)
      return "a call did not return 0 or 1";
    const std::string now = Describe(movers[i].source);
    if (results[i] == 1 && now != "missing")
      return "a call returned 1 and its source is still there";
    if (results[i] == 0 && now != "file(" + movers[i].contents + ")")
      return "a call returned 0 and its source changed: " + now;
    if (results[i] == 1)
      winners.push_back("file(" + movers[i].contents + ")");
  }
  const std::string arrived = Describe(destination);
  if (winners.empty() && arrived != (old.empty() ? "missing" : "file(" + old + ")"))
    return "every call returned 0 and the destination changed: " + arrived;
  if (!winners.empty() && std::find(winners.begin(), winners.end(), arrived) == winners.end())
    return "the destination holds no winner's file: " + arrived;
  const std::multiset<std::string> contents = ContentsIn(directories);
  for (const std::string &text : contents)
    if (contents.count(text) > 1)
      return "a file is in two places";
  if (!winners.empty() && !old.empty() && contents.count(old) > 0)
    return "the replaced file is still there";
  for (const fs::path &directory : directories)
    if (!Leftovers(directory).empty())
      return "a temporary name is left: " + Leftovers(directory)[0];
  return "";
}

// N processes move their own files onto one destination at once, on the
// mounted volumes and on the scratch and other volumes, in bounded rounds.
struct ProcessRaceCase {
  const char *name;
  const char *sourceVolume;      // a TestVolume's name, "scratch" or "other"
  const char *destinationVolume; // likewise
  int movers;
  bool existing;
  TamvornBool overwrite;
  int rounds;
};

void PrintTo(const ProcessRaceCase &row, std::ostream *out) { *out << row.name; }

class RenameProcessRace : public ::testing::TestWithParam<ProcessRaceCase> {};

// A directory of the test's own on the named volume; `skipped` says why
// there is none.
struct RaceDirectory {
  explicit RaceDirectory(const std::string &volume) {
    if (volume == "scratch") {
      scratch = std::make_unique<ScratchDirectory>();
      root = scratch->root();
      return;
    }
    fs::path base = OtherVolumeRoot;
    if (volume != "other") {
      const TestVolume found = FindVolume(volume);
      skipped = found.skipped;
      base = found.root;
    }
    if (skipped.empty()) {
      other = std::make_unique<OtherVolumeDirectory>(base);
      root = other->root();
    }
  }
  std::unique_ptr<ScratchDirectory> scratch;
  std::unique_ptr<OtherVolumeDirectory> other;
  fs::path root;
  std::string skipped;
};

TEST_P(RenameProcessRace, EveryStateIsExplained) {
  const ProcessRaceCase &row = GetParam();
  RaceDirectory from(row.sourceVolume), to(row.destinationVolume);
  if (!from.skipped.empty() || !to.skipped.empty())
    GTEST_SKIP() << from.skipped << to.skipped;
  const fs::path sources = from.root / "sources";
  fs::create_directory(sources);
  const std::vector<fs::path> directories = {sources, to.root};
  const fs::path destination = to.root / "destination";
  for (int round = 0; round < row.rounds; ++round) {
    const std::string old = row.existing ? "old-" + std::to_string(round) : "";
    if (row.existing)
      WriteText(destination, old);
    std::vector<Mover> movers;
    std::vector<std::function<TamvornBool()>> calls;
    for (int i = 0; i < row.movers; ++i) {
      movers.push_back({sources / ("source" + std::to_string(i)),
                        "mover" + std::to_string(i) + "-" + std::to_string(round)});
      WriteText(movers.back().source, movers.back().contents);
    }
    for (const Mover &mover : movers)
      calls.push_back([&, source = mover.source] { return Rename(source, destination, row.overwrite); });
    const std::vector<int> results = RaceProcesses(calls);
    const std::string wrong = Unexplained(results, movers, destination, old, directories);
    ASSERT_EQ(wrong, "") << "round " << round;
    for (const fs::path &directory : directories)
      for (const auto &entry : fs::directory_iterator(directory))
        fs::remove(entry.path());
  }
}

const ProcessRaceCase ProcessRaceCases[] = {
    {"ExfatOverwriteFromScratch", "scratch", "exfat", 3, true, 1, 30},
    {"ExfatOverwriteWithin", "exfat", "exfat", 3, true, 1, 30},
    {"ExfatFreeNameFromScratch", "scratch", "exfat", 3, false, 0, 30},
    {"FatOverwriteFromScratch", "scratch", "fat", 4, true, 1, 15},
    {"NtfsOverwriteFromScratch", "scratch", "ntfs", 3, true, 1, 20},
    {"NtfsOverwriteWithin", "ntfs", "ntfs", 3, true, 1, 20},
    {"Ext4OverwriteWithin", "ext4", "ext4", 4, true, 1, 30},
    {"Ext4OverwriteToExfat", "ext4", "exfat", 3, true, 1, 30},
    {"OtherVolumeOverwriteFromScratch", "scratch", "other", 3, true, 1, 40},
    {"OtherVolumeFreeNameFromScratch", "scratch", "other", 3, false, 1, 40},
};

INSTANTIATE_TEST_SUITE_P(Rename, RenameProcessRace, ::testing::ValuesIn(ProcessRaceCases),
                         [](const ::testing::TestParamInfo<ProcessRaceCase> &info) {
                           return info.param.name;
                         });

// A moves onto B while B moves onto A, both overwriting. The states that
// the two results explain: both 0, both files as they were; one 1, its file
// under the other's name; both 1, one after the other (the second moved
// the first's file back) or side by side (the files traded names). A 1
// whose own file is under neither name is never explained.
TEST(RenameProcessSwap, EveryStateIsExplained) {
  const struct {
    const char *a, *b;
    int rounds;
  } pairs[] = {{"exfat", "exfat2", 40},
               {"exfat", "exfat", 40},
               {"ntfs", "scratch", 30},
               {"scratch", "other", 40},
               {"scratch", "scratch", 300}};
  for (const auto &pair : pairs) {
    SCOPED_TRACE(std::string(pair.a) + " and " + pair.b);
    RaceDirectory first(pair.a), second(pair.b);
    if (!first.skipped.empty() || !second.skipped.empty())
      continue;
    const fs::path a = first.root / "A", b = second.root / "B";
    for (int round = 0; round < pair.rounds; ++round) {
      const std::string inA = "a-" + std::to_string(round), inB = "b-" + std::to_string(round);
      WriteText(a, inA);
      WriteText(b, inB);
      const std::vector<int> results =
          RaceProcesses({[&] { return Rename(a, b, 1); }, [&] { return Rename(b, a, 1); }});
      const std::pair<std::string, std::string> now{Describe(a), Describe(b)};
      const std::string fileA = "file(" + inA + ")", fileB = "file(" + inB + ")";
      std::vector<std::pair<std::string, std::string>> explained;
      if (results == std::vector<int>{0, 0})
        explained = {{fileA, fileB}};
      // A call may take for its source the other's copy, in place for an
      // instant before that call takes it back: it moves those bytes back
      // where they came from, and both files end where they were.
      else if (results == std::vector<int>{1, 0})
        explained = {{"missing", fileA}, {fileA, fileB}};
      else if (results == std::vector<int>{0, 1})
        explained = {{fileB, "missing"}, {fileA, fileB}};
      else if (results == std::vector<int>{1, 1})
        explained = {{"missing", fileB}, {fileA, "missing"}, {fileB, fileA}};
      ASSERT_NE(std::find(explained.begin(), explained.end(), now), explained.end())
          << "round " << round << ": " << results[0] << results[1] << " left " << now.first << ", "
          << now.second;
      ASSERT_EQ(Leftovers(first.root), std::vector<std::string>{});
      ASSERT_EQ(Leftovers(second.root), std::vector<std::string>{});
      fs::remove(a);
      fs::remove(b);
    }
  }
}

// The kernel forgets inodes while moves run (as memory pressure makes it),
// so that FUSE file systems number the files afresh: every 2 ms from a
// thread of its own, or on demand. Root only.
class CacheDropper {
public:
  explicit CacheDropper(bool periodic) : control_(open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC)) {
    if (control_ >= 0 && periodic)
      thread_ = std::thread([this] {
        while (!stop_.load()) {
          Drop();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
  }
  ~CacheDropper() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (control_ >= 0)
      close(control_);
  }
  CacheDropper(const CacheDropper &) = delete;
  CacheDropper &operator=(const CacheDropper &) = delete;

  bool dropping() const { return control_ >= 0; }
  void Drop() const { (void)!write(control_, "2", 1); }

private:
  int control_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Dropped all the while, and dropped again just before each of the call's
// renames and unlinks, where an identity read earlier would be checked.
TEST(RenameWhileCachesDrop, EveryStateIsExplained) {
  const struct {
    const char *from, *to;
    bool existing;
    TamvornBool overwrite;
  } rows[] = {{"exfat", "exfat2", true, 1},
              {"exfat", "exfat", false, 0},
              {"scratch", "exfat", true, 1},
              {"scratch", "fat", true, 1},
              {"exfat", "ntfs", true, 1}};
  std::string why;
  for (const bool beforeEachStep : {false, true}) {
    SCOPED_TRACE(beforeEachStep ? "before each step" : "every 2 ms");
    CacheDropper dropper(!beforeEachStep);
    if (!dropper.dropping())
      GTEST_SKIP() << "cannot write /proc/sys/vm/drop_caches: " << strerror(errno) << " (root only)";
    if (beforeEachStep && !steps::Reachable(&why))
      GTEST_SKIP() << why;
    for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.from) + " to " + row.to);
      RaceDirectory from(row.from), to(row.to);
      if (!from.skipped.empty() || !to.skipped.empty())
        continue;
      const fs::path sources = from.root / "sources";
      fs::create_directory(sources);
      const fs::path destination = to.root / "destination";
      for (int round = 0; round < (beforeEachStep ? 10 : 60); ++round) {
        const std::string old = row.existing ? "old-" + std::to_string(round) : "";
        if (row.existing)
          WriteText(destination, old);
        const std::vector<Mover> movers = {{sources / "source", "mover-" + std::to_string(round)}};
        WriteText(movers[0].source, movers[0].contents);
        std::vector<int> results;
        {
          const steps::Watching watching([&](const steps::Step &) {
            if (beforeEachStep)
              dropper.Drop();
            return 0;
          });
          results = {Rename(movers[0].source, destination, row.overwrite)};
        }
        ASSERT_EQ(Unexplained(results, movers, destination, old, {sources, to.root}), "")
            << "round " << round;
        ASSERT_EQ(results[0], 1) << "round " << round;
        fs::remove(destination);
      }
    }
  }
}

// One call paused at each of its steps in turn while two others run from
// other processes, whole unless the paused call holds its turn at a
// directory (FUSE volumes), when they wait for it: the three results must
// explain what is left.
TEST(RenameInterleaved, EveryStateIsExplained) {
  std::string why;
  if (!steps::Reachable(&why))
    GTEST_SKIP() << why;
  const struct {
    const char *from, *to;
    bool existing;
    TamvornBool overwrite;
  } rows[] = {{"scratch", "other", true, 1},  {"scratch", "scratch", true, 1}, {"scratch", "exfat", true, 1},
              {"exfat", "exfat", true, 1},    {"scratch", "other", false, 0},  {"scratch", "ntfs", true, 1},
              {"other", "scratch", false, 1}, {"exfat", "exfat2", true, 1}};
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.from) + " to " + row.to + (row.overwrite ? ", overwriting" : ""));
    RaceDirectory from(row.from), to(row.to);
    if (!from.skipped.empty() || !to.skipped.empty())
      continue;
    const fs::path sources = from.root / "sources";
    fs::create_directory(sources);
    const std::vector<fs::path> directories = {sources, to.root};
    const fs::path destination = to.root / "destination";
    bool pausedEverywhere = false;
    for (int pauseAt = 0; !pausedEverywhere; ++pauseAt) {
      const std::string old = row.existing ? "old-" + std::to_string(pauseAt) : "";
      if (row.existing)
        WriteText(destination, old);
      std::vector<Mover> movers;
      for (int i = 0; i < 3; ++i) {
        movers.push_back({sources / ("source" + std::to_string(i)), "mover" + std::to_string(i)});
        WriteText(movers.back().source, movers.back().contents);
      }
      const std::vector<std::function<TamvornBool()>> others = {
          [&] { return Rename(movers[1].source, destination, row.overwrite); },
          [&] { return Rename(movers[2].source, destination, row.overwrite); }};
      std::vector<int> results(1), otherResults;
      std::unique_ptr<ProcessRace> race;
      {
        int step = 0;
        const steps::Watching watching([&](const steps::Step &) {
          if (step++ == pauseAt) {
            race = std::make_unique<ProcessRace>(others);
            race->Ended(100);
          }
          return 0;
        });
        results[0] = Rename(movers[0].source, destination, row.overwrite);
      }
      if (race)
        otherResults = race->Results();
      pausedEverywhere = race == nullptr;
      if (pausedEverywhere)
        otherResults = RaceProcesses(others);
      results.insert(results.end(), otherResults.begin(), otherResults.end());
      ASSERT_EQ(Unexplained(results, movers, destination, old, directories), "")
          << "paused at step " << pauseAt;
      for (const fs::path &directory : directories)
        for (const auto &entry : fs::directory_iterator(directory))
          fs::remove(entry.path());
    }
  }
}

// A source that cannot be removed is known before anything at the
// destination changes: its copy is removed and the destination stays as it
// was, with the source's refusal as the reason.
TEST(RenameSourceRefused, ChangesNothingAtTheDestination) {
  std::string why;
  if (!steps::Reachable(&why))
    GTEST_SKIP() << why;
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "onto a file" : "to a free name");
    ScratchDirectory here;
    OtherVolumeDirectory there;
    const fs::path source = here.root() / "source", destination = there.root() / "destination";
    WriteText(source, "alpha");
    if (existing)
      WriteText(destination, "beta");
    TamvornBool result;
    int error;
    {
      const steps::Watching watching([&](const steps::Step &step) {
        return step.from == source.string() && step.to.find(".tamvorn-") != std::string::npos ? EACCES : 0;
      });
      result = Rename(source, destination, 1);
      error = errno;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(Describe(source), "file(alpha)");
    EXPECT_EQ(Describe(destination), existing ? "file(beta)" : "missing");
    EXPECT_EQ(Leftovers(there.root()), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(here.root()), std::vector<std::string>{});
  }
}

// One call paused before each of its steps in turn while a rival call runs
// to its end on another thread: every check that is followed by a step
// gets its rival in between. The rows are the interleavings that once lost
// a winner's file or answered 1 for a file moved by no step of the call.
TEST(RenameRivalAtEachStep, EveryStateIsExplained) {
  std::string why;
  if (!steps::Reachable(&why))
    GTEST_SKIP() << why;
  const struct {
    const char *name;
    bool across;      // the paused call's destination is on the other volume
    bool sourceStays; // the paused call's source cannot be set aside (a read-only mount)
    bool swap;        // the rival moves the paused call's destination onto its source
  } rows[] = {
      {"a source that cannot go, onto a file that a rival replaces", true, true, false},
      {"onto a file that a rival replaces, across", true, false, false},
      {"onto a file that a rival replaces, one volume", false, false, false},
      {"a and b traded at once in one directory", false, false, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    bool pausedEverywhere = false;
    for (int pauseAt = 0; !pausedEverywhere; ++pauseAt) {
      ScratchDirectory here;
      OtherVolumeDirectory there;
      const fs::path home = here.root();
      const fs::path destination = row.swap ? home / "b" : (row.across ? there.root() : home) / "destination";
      const std::vector<Mover> movers = {{home / (row.swap ? "a" : "source"), "alpha"},
                                         {row.swap ? destination : home / "rival", "gamma"}};
      const fs::path rivalTo = row.swap ? movers[0].source : destination;
      for (const Mover &mover : movers)
        WriteText(mover.source, mover.contents);
      if (!row.swap)
        WriteText(destination, "beta");
      std::vector<int> results(2, -1);
      int error = 0;
      {
        int step = 0;
        const steps::Watching watching([&](const steps::Step &call) {
          if (step++ == pauseAt)
            std::thread([&] { results[1] = Rename(movers[1].source, rivalTo, 1); }).join();
          const bool settingSourceAside =
              call.from == movers[0].source.string() && call.to.find(".tamvorn-") != std::string::npos;
          return row.sourceStays && settingSourceAside ? EROFS : 0;
        });
        results[0] = Rename(movers[0].source, destination, 1);
        error = errno;
      }
      pausedEverywhere = results[1] == -1;
      if (pausedEverywhere)
        results[1] = Rename(movers[1].source, rivalTo, 1);
      if (results[0] == 0) {
        EXPECT_NE(error, 0);
      }
      if (row.sourceStays) {
        EXPECT_EQ(results[0], 0);
      }
      const std::vector<fs::path> directories = {here.root(), there.root()};
      if (row.swap) {
        // The rival's destination is the paused call's source. A 1 leaves a
        // file under its destination, unless the rival, running after the
        // paused call, took it from there.
        const std::string a = Describe(movers[0].source), b = Describe(movers[1].source);
        const std::multiset<std::string> contents = ContentsIn(directories);
        for (const Mover &mover : movers)
          EXPECT_LE(contents.count(mover.contents), 1u) << "paused at step " << pauseAt;
        for (size_t i = 0; i < 2; ++i) {
          const fs::path to = i == 0 ? destination : rivalTo;
          if (results[i] == 1 && (i == 1 || !pausedEverywhere)) {
            EXPECT_NE(Describe(to), "missing") << "call " << i << " answered 1, paused at step " << pauseAt;
          }
        }
        if (results == std::vector<int>{0, 0}) {
          EXPECT_EQ(a + b, "file(alpha)file(gamma)");
        }
        EXPECT_EQ(Leftovers(here.root()), std::vector<std::string>{}) << "paused at step " << pauseAt;
      } else {
        EXPECT_EQ(Unexplained(results, movers, destination, "beta", directories), "")
            << "paused at step " << pauseAt << ", results " << results[0] << results[1];
      }
    }
  }
}

// Another program links the call's own file at the destination just before
// the step that is to take it there. A rename between two names of one file
// does nothing and succeeds, so the call drops its private name itself.
TEST(RenameOntoALinkOfItsOwnFile, LeavesNoSecondName) {
  std::string why;
  if (!steps::Reachable(&why))
    GTEST_SKIP() << why;
  const struct {
    const char *volume;
    bool existing;
    TamvornBool overwrite;
    int result;
  } rows[] = {{"scratch", true, 1, 1}, {"scratch", false, 0, 0}, {"ntfs", true, 1, 1}};
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.volume) + (row.overwrite ? ", overwriting" : ""));
    RaceDirectory here(row.volume);
    if (!here.skipped.empty())
      continue;
    const fs::path source = here.root / "source", destination = here.root / "destination";
    WriteText(source, "alpha");
    if (row.existing)
      WriteText(destination, "beta");
    TamvornBool result;
    {
      bool linked = false;
      const steps::Watching watching([&](const steps::Step &step) {
        if (!linked && step.to == destination.string() && step.from.find(".tamvorn-") != std::string::npos) {
          const std::string link = (here.root / "link").string();
          linked = ::link(step.from.c_str(), link.c_str()) == 0 &&
                   ::rename(link.c_str(), destination.c_str()) == 0;
        }
        return 0;
      });
      result = Rename(source, destination, row.overwrite);
      EXPECT_TRUE(linked);
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(Describe(destination), "file(alpha)");
    EXPECT_EQ(Describe(source), row.result == 1 ? "missing" : "file(alpha)");
    EXPECT_EQ(Leftovers(here.root), std::vector<std::string>{});
  }
}

// A process killed before each of its rename steps in turn loses nothing:
// the source's contents are somewhere under a name, and the old
// destination's too unless the source's have taken the destination.
TEST(RenameKilled, LosesNothingAtAnyStep) {
  std::string why;
  if (!steps::Reachable(&why))
    GTEST_SKIP() << why;
  const struct {
    const char *from, *to;
    TamvornBool overwrite;
  } rows[] = {{"scratch", "other", 1}, {"scratch", "scratch", 1}, {"scratch", "exfat", 1},
              {"exfat", "exfat", 1},   {"scratch", "other", 0},   {"ntfs", "scratch", 1}};
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.from) + " to " + row.to + (row.overwrite ? ", overwriting" : ""));
    RaceDirectory from(row.from), to(row.to);
    if (!from.skipped.empty() || !to.skipped.empty())
      continue;
    const fs::path sources = from.root / "sources";
    fs::create_directory(sources);
    const fs::path source = sources / "source", destination = to.root / "destination";
    bool killedEverywhere = false;
    for (int killAt = 0; !killedEverywhere; ++killAt) {
      WriteText(source, "alpha");
      if (row.overwrite)
        WriteText(destination, "beta");
      Library();
      const pid_t child = fork();
      if (child == 0) {
        int step = 0;
        const steps::Watching watching([&](const steps::Step &) {
          if (step++ == killAt)
            raise(SIGKILL);
          return 0;
        });
        _exit(Rename(source, destination, row.overwrite));
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      killedEverywhere = !WIFSIGNALED(status);
      const std::multiset<std::string> contents = ContentsIn({sources, to.root});
      EXPECT_GE(contents.count("alpha"), 1u) << "killed at step " << killAt;
      if (row.overwrite && Describe(destination) != "file(alpha)") {
        EXPECT_GE(contents.count("beta"), 1u) << "killed at step " << killAt;
      }
      for (const fs::path &directory : {sources, to.root})
        for (const auto &entry : fs::directory_iterator(directory))
          fs::remove_all(entry.path());
    }
  }
}
#endif

} // namespace
} // namespace tamvorn::testing
