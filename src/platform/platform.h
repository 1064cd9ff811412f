// What the library needs from the operating system, behind one small
// interface with a Win32 and a POSIX implementation. Nothing here throws.
#ifndef TAMVORN_PLATFORM_H
#define TAMVORN_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// The engine's part of the layer, which the engine target also builds.
#include "platform/once.h"
#include "platform/processor.h"

namespace tamvorn::platform {

// An open input file. `handle` is the platform's descriptor or HANDLE.
struct InputFile {
  intptr_t handle;
};

// No file: -1 is both the invalid descriptor and INVALID_HANDLE_VALUE.
constexpr intptr_t NoFile = -1;

// Opens an existing regular file for binary reading, sharing it with other
// readers and writers (not with deletion). Directories, pipes, devices and
// anything else that is not a plain file are refused without blocking. A
// regular file is waited for as any reader waits (a lease being broken). On
// failure `file` is left as it was.
bool OpenInputFile(const char *path, InputFile *file);

// The current length of the regular file at `path`, from the file system's
// attributes of the path, without opening the file for reading: a file
// that may not be read is measured all the same. False, with the system's
// reason, when nothing is there or it is not a regular file. The file may
// change before it is opened; only OpenInputFile decides what is read.
bool MeasureFile(const char *path, int64_t *size);

// Tells the system that the file will be read from start to end, when its
// measured size is long enough for the advice to pay.
void AdviseReadingToTheEnd(InputFile file, float measuredSize);

// Reads until `capacity` bytes are delivered or the file ends. Returns false
// on a read error; `delivered` then holds what arrived before it.
bool ReadInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *delivered);

// One read of up to `capacity` bytes: `got` is 0 only at the end of the
// file, and may be less than asked anywhere. False on a read error.
bool ReadFromInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *got);

void CloseInputFile(InputFile file);

// Memory for reading through a small window: from the process heap, whose
// pages stay mapped between calls, so that taking and giving it back costs
// no system call, page fault or TLB flush once the heap has grown to hold
// it. `bytes` is aligned to a cache line; `block` is what the heap gave.
// The heap is asked for a plain block WindowAlignment - 1 bytes longer and
// the window starts at its first cache line: a request for an aligned
// block makes the heap split off its front, which costs several plain
// requests (glibc also consolidates its free lists for it).
struct ReadWindow {
  uint8_t *bytes;
  void *block;
};
constexpr size_t WindowAlignment = 64;
inline uint8_t *FirstCacheLine(void *block) {
  return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(block) + WindowAlignment - 1) &
                                     ~static_cast<uintptr_t>(WindowAlignment - 1));
}
// False when the heap has no room.
bool AllocateReadWindow(size_t size, ReadWindow *window);
void ReleaseReadWindow(ReadWindow window);

// The thread's floating-point state, as far as the library's arithmetic
// depends on it: the whole x87 unit on 32-bit x86, where progress is
// computed with x87 instructions, MXCSR wherever the compiler does scalar
// arithmetic in SSE registers, and FPCR with FPSR on 64-bit ARM. The host
// owns it and may leave it as it likes: exceptions unmasked, even one
// pending, any rounding or precision, denormals flushed, flags raised, or
// the registers still in MMX use.
struct HostFPState {
#if defined(__i386__)
  uint8_t x87[108]; // FNSAVE's image: control, status and tag words, pointers, registers
#endif
#if defined(__SSE_MATH__)
  uint32_t mxcsr;
#endif
#if defined(__aarch64__)
  uint64_t fpcr; // rounding, flush-to-zero, default NaN, half precision, trap enables
  uint64_t fpsr; // sticky exception flags, saturation
#endif
};

// Keeps the thread's state in `host` and puts the library's own in place:
// every exception masked (untrapped) and rounding to nearest with denormals
// kept, no flags, and on 32-bit x86 the x87 stack empty and out of MMX use.
// Nothing the host left pending fires here. On other processors nothing is
// switched.
void SwitchToLibraryFPState(HostFPState *host);

// Puts back exactly what SwitchToLibraryFPState kept, flags and pending
// exception included, and drops whatever the library's arithmetic raised.
void SwitchToHostFPState(const HostFPState *host);

// Memory for the rename's names and copy buffer; null when none can be had.
void *AllocateMemory(size_t size);
void ReleaseMemory(void *memory);

// Which file a path names: two paths with equal identities are one file,
// whether by the same name or by two links to it.
struct FileIdentity {
  uint64_t volume;
  uint64_t file;
};

// The one comparison of identities.
inline bool SameIdentity(const FileIdentity &a, const FileIdentity &b) {
  return a.volume == b.volume && a.file == b.file;
}

enum class EntryKind { File, Directory, Other };

struct Entry {
  EntryKind kind; // Other: a symbolic link (unless followed), a FIFO, a device
  FileIdentity identity;
};

// How long the steps that share it may wait in all for a program that holds
// a file for a moment (Windows: a scanner, an indexer; see retry.h): the
// sum of their sleeps stays within `limitMs`. One call's steps share one,
// and its undo another, so that the undo is never cut short by the waits
// before it. POSIX never waits.
struct WaitBudget {
  uint32_t limitMs;
  uint32_t spentMs;
};
constexpr uint32_t CallWaitLimitMs = 2000;

// False when nothing can be found at the path. With `followLinks` a
// symbolic link answers for what it points to, otherwise for itself. A
// one-off look: nothing stays open, so two answers about one path at two
// moments may differ even for one file (FUSE and FAT file systems number a
// file afresh once the system forgets it). Whatever must be known to be
// still the same file is held instead.
bool QueryEntry(const char *path, bool followLinks, Entry *entry, WaitBudget *waits);

// False for what the platform keeps from being replaced although it is no
// directory: on Windows a read-only file, or one that another party holds
// open. POSIX has no such protection.
bool MayBeReplaced(const char *path, WaitBudget *waits);

// A file or directory that the rename holds open across its steps, so that
// "this is still the file I checked" is asked of the file itself: on POSIX a
// descriptor (opened with O_PATH | O_NOFOLLOW where the file is only looked
// at; an open file keeps its inode, and so its number, even on FUSE), on
// Windows a HANDLE opened with DELETE access, sharing read, write and
// delete, on the entry itself (a reparse point is not followed), so that it
// can be identified (GetFileInformationByHandle), renamed
// (SetFileInformationByHandle with FileRenameInfo) and deleted
// (FileDispositionInfo) through the handle. `kind`, `identity` and `links`
// are what the handle said when it was opened.
struct HeldEntry {
  intptr_t handle; // NoFile when nothing is held
  EntryKind kind;
  FileIdentity identity;
  uint32_t links;   // names the file has on its volume
  uint32_t arrival; // a created copy: what the platform gives it with its final name
                    // (Windows: its attributes); 0 otherwise
};

enum class HoldOutcome {
  Held,
  Nothing, // nothing at the path, or a directory on the way is missing
  Failed   // something may be there but cannot be opened; the thread's error says why
};

// Opens what `path` names itself (a symbolic link or reparse point, not
// its target) without blocking, and without changing any of its times.
HoldOutcome HoldEntry(const char *path, HeldEntry *held, WaitBudget *waits);

// Closes what is held; a HeldEntry with NoFile is left alone.
void ReleaseEntry(HeldEntry *held);

// True when `path` names the held entry at this moment: the file the path
// reaches now is asked, and so is the held one, both now (on Windows a FAT
// file's index may change when it is renamed, so a number kept from
// earlier proves nothing). False when the path names anything else,
// nothing, or cannot be asked.
bool Names(const char *path, const HeldEntry &held, WaitBudget *waits);

enum class MoveOutcome {
  Moved,
  Taken,       // something is at the new name already; nothing changed
  OtherVolume, // the names are on different volumes; nothing changed
  Failed       // the thread's error says why; nothing changed
};

// The moves below are each one system step with its check. Each platform
// tries a step again where another party held it up for an instant: Windows
// waits for short-lived holders (retry.h); POSIX tries a move that a rival's
// check-and-undo stood in the way of up to three times.
//
// Gives the held entry, named `from` now (a private name of the caller's
// own: POSIX moves names, so only a name that no other party uses shows
// that the entry moved was the held one), the name `to` on its volume,
// never replacing anything at `to`. Moved means that the held entry went
// from `from` to `to` (where another caller may already have replaced it).
// - Windows moves by the handle (FileRenameInfo, ReplaceIfExists false), so
//   the file moved is the held one whatever `from` names by then.
// - POSIX moves the name: it checks that `from` names the held entry first,
//   and afterwards that it no longer does; where it still does, the rename
//   moved a file that another party put at `from` in the instant between,
//   which stays where it went, and the outcome is Failed. Where
//   the volume refuses an existing name atomically (RENAME_NOREPLACE) it
//   uses that. Where the flag is refused (FUSE:
//   exfat-fuse, fusefat, ntfs-3g) the library's own callers take turns at
//   the directory of `to` (an exclusive flock on the directory, held only
//   for the check and the rename), and a file is renamed to the name found
//   free; a directory claims it with an empty directory of its own first.
MoveOutcome MoveHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits);

// As MoveHeld, to a fresh name of the caller's own, which no other party
// uses: afterwards `to` must name the held entry. Where it does not, the
// rename moved another file, one that took `from` in the instant before
// (POSIX moves by name), and that file goes back to `from`, replacing
// nothing: Failed. Windows moves by the handle, so it is MoveHeld there.
MoveOutcome SetAsideHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits);

// Gives the held file, named `from` now (a private name of the caller's
// own), the name `to` on its volume in one step, replacing the file at `to`
// if there is one, and never a directory. The name `to` is never free in
// between. Moved means that the held file went to `to` (where another
// caller may already have replaced it since).
// - Windows renames by the handle (FileRenameInfo, ReplaceIfExists true);
//   it refuses to replace a file that anyone holds open, read-only or
//   mapped, the caller's own handles included, so the caller lets go of
//   the file it would replace first.
// - POSIX renames `from` over `to` once `from` names the held file.
MoveOutcome ReplaceWithHeld(const HeldEntry &held, const char *from, const char *to, WaitBudget *waits);

// Removes the held file (never a directory), named `path`, and nothing
// else. Callers pass a temporary name of their own, to which they have
// moved the file, so that no other party's file can take the name in the
// instant before it goes. POSIX unlinks `path` only while it names the held
// file; Windows deletes through the handle (FileDispositionInfo), which
// cannot reach another file. False, with the thread's error, when the file
// stays.
bool RemoveHeld(const HeldEntry &held, const char *path, WaitBudget *waits);

// The source's removal after its copy, in two halves around the step that
// puts the copy in place, so that a source that cannot go is known before
// anything at the destination changes. MarkForRemoval: Windows marks the
// held file for deletion (FileDispositionInfo), which happens once it is
// released and may be taken back by UnmarkForRemoval until then; false,
// with the thread's error, where it may not be deleted (read-only, in use
// as a program's image). POSIX has nothing to mark: true. RemoveMarked
// finishes it: Windows leaves the deletion to the release; POSIX removes
// the held file as RemoveHeld does.
bool MarkForRemoval(const HeldEntry &held, WaitBudget *waits);
void UnmarkForRemoval(const HeldEntry &held, WaitBudget *waits);
bool RemoveMarked(const HeldEntry &held, const char *path, WaitBudget *waits);

// The length of the directory part of a path, its last separator included:
// a name put after that many bytes lands in the same directory.
size_t DirectoryPartLength(const char *path);

// A value that differs between calls, threads and processes, to pick
// temporary names from.
uint32_t NameSeed();

enum class CreateOutcome { Created, Taken, Failed };

// Creates a new, empty file at `path`, exclusively (an existing name is
// Taken), and holds it for writing as well as for everything a HeldEntry
// serves. Readable and writable by its owner alone until the copy gives it
// the source's permissions.
CreateOutcome CreateHeldFile(const char *path, HeldEntry *file, WaitBudget *waits);

// Fills the new, empty held file `to` with the whole of `from` and what
// describes it, then flushes it to disk. The data goes by the system's own
// copy where it can (copy_file_range), else through a buffer, and a sparse
// source's holes stay holes where both file systems keep them (SEEK_DATA,
// SEEK_HOLE). What describes it: the modification and access times (the
// access time as it was before this copy read the file); on POSIX the mode,
// the owner and group where the caller may set them, and the extended
// attributes (user.*, and ACLs through theirs) where the target keeps them;
// on Windows the hidden, system, archive and not-indexed attributes. False,
// with the thread's error, when the data or the flush failed; a description
// that the target refuses is not a failure. What the copy is to take only
// with its final name goes into `to->arrival`, for MoveHeld.
bool CopyIntoHeldFile(InputFile from, HeldEntry *to);

// Opens the held file for reading, as OpenInputFile opens a file (waiting
// like any reader while a lease on it is broken). `path` is its name; false,
// with the thread's error, when the path no longer reaches the held file.
// Windows may reopen the handle itself (ReOpenFile).
bool OpenHeldForReading(const HeldEntry &held, const char *path, InputFile *file, WaitBudget *waits);

// Makes the names in the directory of `path` durable, where the platform
// needs that asked for.
void FlushDirectoryOf(const char *path);

// The reason a call answers as it does, left where the host's runtime reads
// a system error after a call: errno on POSIX, the thread's last error
// (GetLastError) on Windows. A call keeps the first real failure's code as
// it happens, since the clean-up after it may fail too or clear it, and
// leaves it just before returning.
using ErrorCode = uint32_t;

// What the system call that has just failed left behind.
ErrorCode LastSystemError();

// Leaves `code` as the thread's error for the host to read.
void LeaveThreadError(ErrorCode code);

// The answers that no failing system call explains.
enum class Verdict {
  Done,              // a match, or a finished move: 0
  CRCDiffers,        // ERROR_CRC / EBADMSG
  Cancelled,         // the host's callback stopped the check: ERROR_CANCELLED / ECANCELED
  InvalidArgument,   // a null or empty path: ERROR_INVALID_PARAMETER / EINVAL
  DestinationExists, // a file or directory at the destination that is not replaced: ERROR_ALREADY_EXISTS /
                     // EEXIST
  DestinationIsDirectory, // a directory is never replaced: ERROR_ALREADY_EXISTS / EISDIR
  SameFile,         // both names reach one file, which replacing would lose: ERROR_ALREADY_EXISTS / EEXIST
  NotMovableAcross, // only a file is copied to another volume: ERROR_NOT_SAME_DEVICE / EXDEV
  OutOfMemory,      // no memory for a name: ERROR_NOT_ENOUGH_MEMORY / ENOMEM
  Unexplained,      // a failure that no step left a code for: ERROR_GEN_FAILURE / EIO
};
ErrorCode CodeFor(Verdict verdict);

} // namespace tamvorn::platform

#endif
