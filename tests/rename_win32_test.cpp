// RenameFile (and CheckCRC's opens) on Windows as users' machines run them:
// other programs (virus scanners, indexers, sync agents) open a file for a
// moment right after it is written or renamed, and a host reads the reason
// for a 0 from the thread's last error.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "library.h"
#include "reliability/import_patch.h"

namespace tamvorn::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Drive T: lies on another file system (the rename_other_volume fixture).
const fs::path OtherVolumeRoot = "T:\\";

// The documented bound on how long a call waits for holders in all, and
// room for a loaded two-processor machine running wine: one budget more, so
// that a call that waits the budget out twice still fails.
constexpr milliseconds RetryBudget{2000};
constexpr milliseconds Slack{RetryBudget};
// An answer that waits for no holder comes well inside the budget, however
// slow the machine; one that waited the budget out does not.
constexpr milliseconds AtOnce{RetryBudget / 2};

// On drive T:, another file system than the scratch directories'.
struct OtherVolumeDirectory : VolumeDirectory {
  OtherVolumeDirectory() : VolumeDirectory(OtherVolumeRoot) {}
};

bool IsTemporaryName(const std::wstring &name) { return name.rfind(L".tamvorn-", 0) == 0; }

std::vector<std::string> Leftovers(const fs::path &directory) {
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(directory))
    if (IsTemporaryName(entry.path().filename().wstring()))
      found.push_back(entry.path().filename().string());
  return found;
}

std::string Contents(const fs::path &path) {
  std::error_code error;
  if (!fs::exists(path, error))
    return "missing";
  if (fs::is_directory(path, error))
    return "directory";
  const std::vector<uint8_t> bytes = ReadAll(path.string());
  if (bytes.size() > 64)
    return "bytes(" + std::to_string(bytes.size()) + "," + std::to_string(ReferenceCRC32C(bytes)) + ")";
  return std::string(bytes.begin(), bytes.end());
}

// What one call answered, the thread's last error just after it, and how
// long it took.
struct Answer {
  TamvornBool result;
  DWORD error;
  milliseconds took;
};

Answer Call(const char *source, const char *destination, TamvornBool overwrite) {
  SetLastError(ERROR_INVALID_FUNCTION); // something a 1 must not leave standing
  const Clock::time_point start = Clock::now();
  const TamvornBool result = Library().renameFile(source, destination, overwrite);
  const DWORD error = GetLastError();
  return {result, error, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

Answer Call(const fs::path &source, const fs::path &destination, TamvornBool overwrite) {
  return Call(source.string().c_str(), destination.string().c_str(), overwrite);
}

// The sharing of the opens that scanners, indexers and sync agents make.
struct Sharing {
  const char *name;
  DWORD share;
};
const Sharing ScannerSharing[] = {
    {"all sharing", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    {"read and write sharing", FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"read sharing", FILE_SHARE_READ},
    {"no sharing", 0},
};

// Another program that opens a file for reading, as a scanner does, and
// closes it `hold` later on a thread of its own. Given a file, it opens it
// before the call; given a folder, it opens whichever `.tamvorn-*` file
// appears there as soon as it can, as a scanner opens a fresh file.
class Holder {
public:
  static constexpr milliseconds UntilReleased{-1};

  Holder(const fs::path &file, DWORD share, milliseconds hold) : share_(share), hold_(hold) {
    handle_ = Open(file.wstring());
    held_ = handle_ != INVALID_HANDLE_VALUE;
    thread_ = std::thread([this] { Keep(); });
  }

  struct InFolder {
    fs::path folder;
  };
  Holder(InFolder watched, DWORD share, milliseconds hold) : share_(share), hold_(hold) {
    thread_ = std::thread([this, folder = watched.folder] {
      Watch(folder);
      Keep();
    });
  }

  ~Holder() { Release(); }
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;

  // Ends a hold without end, and waits for a timed one to run out.
  void Release() {
    released_ = true;
    if (thread_.joinable())
      thread_.join();
  }

  bool held() const { return held_; }

private:
  HANDLE Open(const std::wstring &path) const {
    return CreateFileW(path.c_str(), GENERIC_READ, share_, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  void Watch(const fs::path &folder) {
    const std::wstring pattern = (folder / L".tamvorn-*").wstring();
    while (!released_ && handle_ == INVALID_HANDLE_VALUE) {
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW(pattern.c_str(), &found);
      if (search == INVALID_HANDLE_VALUE)
        continue;
      handle_ = Open((folder / found.cFileName).wstring());
      FindClose(search);
    }
    held_ = handle_ != INVALID_HANDLE_VALUE;
  }

  void Keep() {
    if (handle_ == INVALID_HANDLE_VALUE)
      return;
    const Clock::time_point until = Clock::now() + hold_;
    while (hold_ == UntilReleased ? !released_.load() : Clock::now() < until)
      Sleep(1);
    CloseHandle(handle_);
  }

  DWORD share_;
  milliseconds hold_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::atomic<bool> held_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

enum class Held { Source, Destination, Copy };
enum class Volume { Same, Other };

struct HolderCase {
  const char *name;
  Held held;
  Volume volume;
  bool existing; // a file at the destination, replaced with overwrite
};

const HolderCase HolderCases[] = {
    {"destination", Held::Destination, Volume::Same, true},
    {"destination on the other volume", Held::Destination, Volume::Other, true},
    {"source", Held::Source, Volume::Same, false},
    {"source, onto a file", Held::Source, Volume::Same, true},
    {"source copied to the other volume", Held::Source, Volume::Other, false},
    {"source copied to the other volume, onto a file", Held::Source, Volume::Other, true},
    {"the fresh copy", Held::Copy, Volume::Other, false},
    {"the fresh copy, onto a file", Held::Copy, Volume::Other, true},
};

// Big enough that a scanner sees the copy while it is being written.
const std::vector<uint8_t> &CopiedBytes() {
  static const std::vector<uint8_t> bytes = PatternBytes(16 * 1024 * 1024, 21);
  return bytes;
}

struct Scene {
  ScratchDirectory here;
  OtherVolumeDirectory there;
  fs::path source;
  fs::path destination;
  std::string sourceBefore;
  std::string destinationBefore;

  Scene(Volume volume, bool existing, const std::vector<uint8_t> &bytes) {
    source = here.root() / "source";
    destination = (volume == Volume::Other ? there.root() : here.root()) / "destination";
    WriteAll(source.string(), bytes);
    if (existing)
      WriteAll(destination.string(), {'b', 'e', 't', 'a'});
    sourceBefore = Contents(source);
    destinationBefore = Contents(destination);
  }

  // 1 with the source's bytes at the destination, or 0 with both paths as
  // they were; no temporary name either way.
  void ExpectAllOrNothing(TamvornBool result) const {
    if (result == 1) {
      EXPECT_EQ(Contents(source), "missing");
      EXPECT_EQ(Contents(destination), sourceBefore);
    } else {
      EXPECT_EQ(Contents(source), sourceBefore);
      EXPECT_EQ(Contents(destination), destinationBefore);
    }
    EXPECT_EQ(Leftovers(here.root()), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(there.root()), std::vector<std::string>{});
  }
};

// A holder that lets go well within the retry budget is waited for: the
// move goes through, whichever file it held and however it shared it.
TEST(RenameWithHolder, SucceedsOnceTheHolderLetsGo) {
  for (const HolderCase &row : HolderCases) {
    for (const Sharing &sharing : ScannerSharing) {
      SCOPED_TRACE(std::string(row.name) + " held with " + sharing.name);
      const milliseconds hold{row.held == Held::Copy ? 500 : 300};
      Scene scene(row.volume, row.existing,
                  row.held == Held::Copy ? CopiedBytes() : std::vector<uint8_t>{'a', 'l', 'p', 'h', 'a'});
      Answer answer;
      {
        const fs::path &file = row.held == Held::Source ? scene.source : scene.destination;
        Holder holder = row.held == Held::Copy
                            ? Holder(Holder::InFolder{scene.destination.parent_path()}, sharing.share, hold)
                            : Holder(file, sharing.share, hold);
        answer = Call(scene.source, scene.destination, 1);
      }
      RecordProperty(std::string(row.name) + ", " + sharing.name,
                     std::to_string(answer.result) + " after " + std::to_string(answer.took.count()) + " ms");
      EXPECT_EQ(answer.result, 1) << "last error " << answer.error;
      EXPECT_EQ(answer.error, 0u);
      EXPECT_LT(answer.took, hold + RetryBudget + Slack);
      scene.ExpectAllOrNothing(answer.result);
    }
  }
}

// A holder that never lets go costs at most the retry budget, and the call
// answers 0 with everything as it was and the holder's refusal as reason.
TEST(RenameWithHolder, GivesUpWithinTheBudget) {
  const struct {
    const char *name;
    Held held;
    Volume volume;
    bool existing;
    DWORD share;
  } rows[] = {
      {"destination", Held::Destination, Volume::Same, true, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"destination on the other volume", Held::Destination, Volume::Other, true, FILE_SHARE_READ},
      {"source", Held::Source, Volume::Same, false, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"source copied to the other volume", Held::Source, Volume::Other, true, FILE_SHARE_READ},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene(row.volume, row.existing, {'a', 'l', 'p', 'h', 'a'});
    Answer answer;
    {
      Holder holder(row.held == Held::Source ? scene.source : scene.destination, row.share,
                    Holder::UntilReleased);
      ASSERT_TRUE(holder.held());
      answer = Call(scene.source, scene.destination, 1);
    }
    RecordProperty(row.name, std::to_string(answer.result) + " after " + std::to_string(answer.took.count()) +
                                 " ms, error " + std::to_string(answer.error));
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_LT(answer.took, RetryBudget + Slack);
    scene.ExpectAllOrNothing(answer.result);
  }
}

// Without overwrite a destination that exists is the answer, held or not:
// no wait for its holder.
TEST(RenameWithHolder, RefusesAnExistingDestinationAtOnce) {
  for (const Volume volume : {Volume::Same, Volume::Other}) {
    for (const Sharing &sharing : ScannerSharing) {
      SCOPED_TRACE(std::string(volume == Volume::Same ? "same volume, " : "other volume, ") + sharing.name);
      Scene scene(volume, true, {'a', 'l', 'p', 'h', 'a'});
      Answer answer;
      {
        Holder holder(scene.destination, sharing.share, Holder::UntilReleased);
        answer = Call(scene.source, scene.destination, 0);
      }
      EXPECT_EQ(answer.result, 0);
      EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
      EXPECT_LT(answer.took, AtOnce);
      scene.ExpectAllOrNothing(answer.result);
    }
  }
}

// A check waits for a short-lived holder that keeps others from reading, and
// gives up on one that never lets go within the budget.
TEST(CheckWithHolder, WaitsForAHolderThatLetsGo) {
  ScratchDirectory here;
  const std::vector<uint8_t> bytes = PatternBytes(64 * 1024, 5);
  const std::string path = here.Write("checked", bytes);
  const uint32_t crc = ReferenceCRC32C(bytes);
  for (const milliseconds hold : {milliseconds(300), Holder::UntilReleased}) {
    SCOPED_TRACE(hold == Holder::UntilReleased ? "held until the check ends" : "held 300 ms");
    TamvornBool result = 0;
    milliseconds took{0};
    {
      Holder holder(fs::path(path), 0, hold);
      ASSERT_TRUE(holder.held());
      const Clock::time_point start = Clock::now();
      result = Library().checkCRC(path.c_str(), crc, nullptr);
      took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }
    RecordProperty(hold == Holder::UntilReleased ? "check, held throughout" : "check, held 300 ms",
                   std::to_string(result) + " after " + std::to_string(took.count()) + " ms");
    EXPECT_EQ(result, hold == Holder::UntilReleased ? 0 : 1);
    EXPECT_LT(took, RetryBudget + Slack);
  }
}

// A 0 that no holder explains comes at once, with its own reason; a 1
// leaves 0 behind.
TEST(RenameLastError, SaysWhyForEveryAnswer) {
  enum class Arrangement { Nothing, File, Directory, ReadOnlyFile };
  const struct {
    const char *name;
    Arrangement source;
    Arrangement destination;
    Volume volume;
    bool missingParent;
    TamvornBool overwrite;
    TamvornBool expected;
    DWORD error;
  } rows[] = {
      {"a finished move", Arrangement::File, Arrangement::Nothing, Volume::Same, false, 0, 1, ERROR_SUCCESS},
      {"a finished copy", Arrangement::File, Arrangement::File, Volume::Other, false, 1, 1, ERROR_SUCCESS},
      {"a missing source", Arrangement::Nothing, Arrangement::Nothing, Volume::Same, false, 0, 0,
       ERROR_FILE_NOT_FOUND},
      {"a missing source, overwriting", Arrangement::Nothing, Arrangement::File, Volume::Same, false, 1, 0,
       ERROR_FILE_NOT_FOUND},
      {"a destination folder that does not exist", Arrangement::File, Arrangement::Nothing, Volume::Same,
       true, 0, 0, ERROR_PATH_NOT_FOUND},
      {"a file at the destination, not overwriting", Arrangement::File, Arrangement::File, Volume::Same,
       false, 0, 0, ERROR_ALREADY_EXISTS},
      {"a file on the other volume, not overwriting", Arrangement::File, Arrangement::File, Volume::Other,
       false, 0, 0, ERROR_ALREADY_EXISTS},
      {"a directory at the destination", Arrangement::File, Arrangement::Directory, Volume::Same, false, 1, 0,
       ERROR_ALREADY_EXISTS},
      {"a directory to the other volume", Arrangement::Directory, Arrangement::Nothing, Volume::Other, false,
       0, 0, ERROR_NOT_SAME_DEVICE},
      {"a read-only destination", Arrangement::File, Arrangement::ReadOnlyFile, Volume::Same, false, 1, 0,
       ERROR_ACCESS_DENIED},
      {"a read-only destination on the other volume", Arrangement::File, Arrangement::ReadOnlyFile,
       Volume::Other, false, 1, 0, ERROR_ACCESS_DENIED},
      {"a read-only source to the other volume", Arrangement::ReadOnlyFile, Arrangement::Nothing,
       Volume::Other, false, 0, 0, ERROR_ACCESS_DENIED},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory here;
    OtherVolumeDirectory there;
    const fs::path source = here.root() / "source";
    const fs::path folder = (row.volume == Volume::Other ? there.root() : here.root());
    const fs::path destination =
        row.missingParent ? folder / "absent" / "destination" : folder / "destination";
    const auto arrange = [](Arrangement what, const fs::path &path, const char *text) {
      if (what == Arrangement::Directory)
        fs::create_directory(path);
      if (what == Arrangement::File || what == Arrangement::ReadOnlyFile)
        WriteAll(path.string(), std::vector<uint8_t>(text, text + 4));
      if (what == Arrangement::ReadOnlyFile)
        SetFileAttributesW(path.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    };
    arrange(row.source, source, "alfa");
    arrange(row.destination, destination, "beta");
    const std::string sourceBefore = Contents(source), destinationBefore = Contents(destination);

    const Answer answer = Call(source, destination, row.overwrite);
    SetFileAttributesW(source.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(destination.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);

    EXPECT_EQ(answer.result, row.expected);
    EXPECT_EQ(answer.error, row.error);
    // Lasting causes are not waited for.
    EXPECT_LT(answer.took, AtOnce);
    if (row.expected == 0 && row.source != Arrangement::Directory) {
      EXPECT_EQ(Contents(source), sourceBefore);
      EXPECT_EQ(Contents(destination), destinationBefore);
    }
    EXPECT_EQ(Leftovers(here.root()), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(there.root()), std::vector<std::string>{});
  }
}

// Null and empty paths are refused before anything is touched.
TEST(RenameLastError, RefusesUnusablePaths) {
  ScratchDirectory here;
  const std::string source = here.Write("source", "alpha");
  const std::string destination = here.PathOf("destination");
  for (const auto &[from, to] : {std::pair<const char *, const char *>{nullptr, destination.c_str()},
                                 {source.c_str(), nullptr},
                                 {"", destination.c_str()},
                                 {source.c_str(), ""}}) {
    const Answer answer = Call(from, to, 1);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(Contents(source), "alpha");
}

// The copy to another volume hides only while it has its temporary name:
// with the destination's name it has the source's attributes.
TEST(RenameAcrossVolumes, CopyTakesTheSourcesAttributesWithItsName) {
  for (const DWORD attributes :
       {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}}) {
    SCOPED_TRACE(attributes);
    Scene scene(Volume::Other, false, {'a', 'l', 'p', 'h', 'a'});
    ASSERT_TRUE(SetFileAttributesW(scene.source.wstring().c_str(), attributes));
    const DWORD before = GetFileAttributesW(scene.source.wstring().c_str());
    ASSERT_EQ(Call(scene.source, scene.destination, 0).result, 1);
    const DWORD after = GetFileAttributesW(scene.destination.wstring().c_str());
    EXPECT_EQ(after & FILE_ATTRIBUTE_HIDDEN, before & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(after & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, before & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    scene.ExpectAllOrNothing(1);
  }
}

// Gives a file a reparse point of a tag that no link uses, as cloud-storage
// placeholders and deduplicated files have. False where the file system
// keeps no such reparse points.
bool MakeReparsePoint(const fs::path &file) {
  HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  struct {
    DWORD tag;
    WORD length;
    WORD reserved;
    GUID guid;
    BYTE data[8];
  } point = {
      0x00001234, 8, 0, {0x6a1f37a2, 0x1d4c, 0x4b8e, {0x9f, 0x3e, 0x21, 0x55, 0x8c, 0x0a, 0x7b, 0x44}}, {}};
  static_assert(!IsReparseTagNameSurrogate(0x00001234));
  DWORD returned = 0;
  const bool made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &point, sizeof(point), nullptr, 0,
                                    &returned, nullptr) != FALSE;
  CloseHandle(handle);
  return made;
}

// A reparse point that is not a link is the file itself: it is renamed
// within its volume, and across volumes it is copied like any file (where
// no filter serves its data the read fails, and nothing changes), never
// refused as a link would be.
TEST(RenameReparsePoint, MovesAFileThatIsNoLink) {
  for (const Volume volume : {Volume::Same, Volume::Other}) {
    SCOPED_TRACE(volume == Volume::Same ? "same volume" : "to the other volume");
    Scene scene(volume, false, {'a', 'l', 'p', 'h', 'a'});
    if (!MakeReparsePoint(scene.source))
      GTEST_SKIP() << "this file system keeps no reparse points but links (wine's does not)";
    ASSERT_TRUE(GetFileAttributesW(scene.source.wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    const Answer answer = Call(scene.source, scene.destination, 0);
    if (volume == Volume::Same) {
      EXPECT_EQ(answer.result, 1);
      EXPECT_TRUE(GetFileAttributesW(scene.destination.wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    EXPECT_NE(answer.error, static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
    if (answer.result == 0) {
      EXPECT_TRUE(fs::exists(scene.source));
      EXPECT_FALSE(fs::exists(scene.destination));
    }
    EXPECT_EQ(Leftovers(scene.here.root()), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(scene.there.root()), std::vector<std::string>{});
  }
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The library's renames and deletions, which all go through
// SetFileInformationByHandle, seen one by one from the test program: the
// calling thread's watcher runs before each of them.
thread_local std::function<void()> *stepWatcher = nullptr;
decltype(&SetFileInformationByHandle) setInformationNext = nullptr;

BOOL WINAPI SetInformationHook(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
  std::function<void()> *watcher = stepWatcher;
  if (watcher != nullptr && (kind == FileRenameInfo || kind == FileDispositionInfo)) {
    stepWatcher = nullptr;
    (*watcher)();
    stepWatcher = watcher;
  }
  return setInformationNext(file, kind, information, size);
}

bool WatchSteps() {
  static const bool patched =
      PatchImport(reinterpret_cast<HMODULE>(Library().module), "SetFileInformationByHandle",
                  &SetInformationHook, &setInformationNext);
  return patched;
}

// Three overwriting moves onto one file. The first is stopped before each of
// its renames and deletions in turn while the other two run to the end; then
// it goes on. Whatever the order, the results explain the files: a 1 has its
// source gone, the destination holds a winner's data (a later winner's
// replaces an earlier one's), a 0 has its source as it was, the old file is
// gone once any call succeeded, and no temporary name is left.
TEST(RenameInterleaved, ThreeOverwritesLeaveWhatTheirResultsSay) {
  ASSERT_TRUE(WatchSteps());
  for (const Volume from : {Volume::Same, Volume::Other}) {
    bool pausedAtAll = true;
    for (int pauseAt = 0; pausedAtAll; ++pauseAt) {
      SCOPED_TRACE(std::string(from == Volume::Same ? "same volume" : "from the other volume") +
                   ", first call stopped before its step " + std::to_string(pauseAt));
      ScratchDirectory here;
      OtherVolumeDirectory there;
      const fs::path destination = here.root() / "destination";
      WriteAll(destination.string(), {'o', 'l', 'd'});
      fs::path sources[3];
      std::string contents[3];
      for (int i = 0; i < 3; ++i) {
        sources[i] = (from == Volume::Same ? here.root() : there.root()) / ("source" + std::to_string(i));
        contents[i] = "mover " + std::to_string(i);
        WriteAll(sources[i].string(), std::vector<uint8_t>(contents[i].begin(), contents[i].end()));
      }
      TamvornBool results[3] = {};
      int steps = 0;
      pausedAtAll = false;
      std::function<void()> watcher = [&] {
        if (steps++ != pauseAt)
          return;
        pausedAtAll = true;
        std::thread second([&] { results[1] = Call(sources[1], destination, 1).result; });
        std::thread third([&] { results[2] = Call(sources[2], destination, 1).result; });
        second.join();
        third.join();
      };
      stepWatcher = &watcher;
      results[0] = Call(sources[0], destination, 1).result;
      stepWatcher = nullptr;

      bool anyMoved = false;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Contents(sources[i]), results[i] == 1 ? "missing" : contents[i]) << i;
        anyMoved = anyMoved || results[i] == 1;
      }
      const std::string arrived = Contents(destination);
      if (anyMoved) {
        bool fromAWinner = false;
        for (int i = 0; i < 3; ++i)
          fromAWinner = fromAWinner || (results[i] == 1 && arrived == contents[i]);
        EXPECT_TRUE(fromAWinner) << arrived;
      } else {
        EXPECT_EQ(arrived, "old");
      }
      // Wine removes a file marked for deletion under the name that the
      // marking handle last gave it, so a file that another call's handle
      // renamed afterwards stays under that name. It can only be data that
      // a later winner replaced; Windows removes it whatever its name.
      for (const std::string &left : Leftovers(here.root())) {
        const std::string kept = Contents(here.root() / left);
        bool superseded = anyMoved && kept == "old";
        for (int i = 0; i < 3; ++i)
          superseded = superseded || (results[i] == 1 && kept == contents[i] && arrived != contents[i]);
        EXPECT_TRUE(UnderWine() && superseded) << left << " holds " << kept;
      }
      EXPECT_EQ(Leftovers(there.root()), std::vector<std::string>{});
    }
  }
}

// An updater that creates the destination only where the name is free
// (CREATE_NEW), over and over while the move runs: the move replaces the
// file in one step, so the name is never free, the updater's creates all
// fail as they would without the call, and none of its files ends under a
// temporary name.
TEST(RenameWithUpdater, NeverLeavesTheNameFree) {
  for (const Volume volume : {Volume::Same, Volume::Other}) {
    SCOPED_TRACE(volume == Volume::Same ? "same volume" : "other volume");
    Scene scene(volume, true, {'a', 'l', 'p', 'h', 'a'});
    std::atomic<bool> done{false};
    std::atomic<int> attempts{0}, created{0};
    const std::wstring path = scene.destination.wstring();
    std::thread updater([&] {
      while (!done) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ++attempts;
        if (file != INVALID_HANDLE_VALUE) {
          ++created;
          CloseHandle(file);
        }
      }
    });
    while (attempts == 0)
      std::this_thread::yield();
    const Answer answer = Call(scene.source, scene.destination, 1);
    done = true;
    updater.join();
    EXPECT_EQ(answer.result, 1) << "last error " << answer.error;
    EXPECT_EQ(created.load(), 0);
    scene.ExpectAllOrNothing(answer.result);
  }
}

// The starting test's process ID, given to the copy it starts, which names
// the event by which the copy says that it runs.
const wchar_t StarterVariable[] = L"TAMVORN_TEST_STARTER";
std::wstring RunningEventName(DWORD starter) { return L"tamvorn-test-running-" + std::to_wstring(starter); }

// Runs only in a copy of this program that RenameInUse starts, to keep its
// image in use for as long as the test that started it runs.
TEST(RenameInUse, DISABLED_KeepsRunning) {
  wchar_t starter[16] = L"";
  if (GetEnvironmentVariableW(StarterVariable, starter, 16) == 0)
    GTEST_SKIP() << "started by RenameInUse only";
  const DWORD id = std::wcstoul(starter, nullptr, 10);
  const HANDLE test = OpenProcess(SYNCHRONIZE, FALSE, id);
  const HANDLE running = OpenEventW(EVENT_MODIFY_STATE, FALSE, RunningEventName(id).c_str());
  ASSERT_NE(running, nullptr);
  SetEvent(running);
  CloseHandle(running);
  if (test != nullptr)
    WaitForSingleObject(test, 300000);
  else
    Sleep(300000);
}

// A running program's file: renamed aside within its volume, never
// replaced, and the new one moved in under its name, as an updater does.
TEST(RenameInUse, SetsARunningProgramAsideButNeverReplacesIt) {
  ScratchDirectory here;
  wchar_t self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const fs::path program = here.root() / "app.exe";
  fs::copy_file(self, program);
  const std::string programBefore = Contents(program);
  const fs::path update = here.root() / "update.exe";
  WriteAll(update.string(), {'n', 'e', 'w'});
  std::wstring command =
      L"\"" + program.wstring() + L"\" --gtest_also_run_disabled_tests --gtest_filter=RenameInUse.DISABLED_*";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const HANDLE running = CreateEventW(nullptr, TRUE, FALSE, RunningEventName(GetCurrentProcessId()).c_str());
  ASSERT_NE(running, nullptr);
  SetEnvironmentVariableW(StarterVariable, std::to_wstring(GetCurrentProcessId()).c_str());
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &process);
  SetEnvironmentVariableW(StarterVariable, nullptr);
  ASSERT_TRUE(started);
  const HANDLE awaited[] = {running, process.hProcess};
  const DWORD woken = WaitForMultipleObjects(2, awaited, FALSE, 60000);
  CloseHandle(running);
  if (woken != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    FAIL() << "the copy never said that it runs";
  }

  const Answer replacing = Call(update, program, 1);
  RecordProperty("replacing a running program", std::to_string(replacing.result) + " after " +
                                                    std::to_string(replacing.took.count()) + " ms, error " +
                                                    std::to_string(replacing.error));
  EXPECT_EQ(replacing.result, 0);
  EXPECT_EQ(Contents(program), programBefore);
  EXPECT_EQ(Contents(update), "new");
  EXPECT_EQ(Leftovers(here.root()), std::vector<std::string>{});

  const fs::path old = here.root() / "app.exe.old-1a2b3c";
  EXPECT_EQ(Call(program, old, 0).result, 1);
  EXPECT_EQ(Call(update, program, 0).result, 1);
  EXPECT_EQ(Contents(program), "new");
  EXPECT_EQ(Contents(old), programBefore);

  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

} // namespace
} // namespace tamvorn::testing
