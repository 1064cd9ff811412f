// What the library needs from the operating system, behind one small
// interface with a Win32 and a POSIX implementation. Nothing here throws.
#ifndef TAMVORN_PLATFORM_H
#define TAMVORN_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if !defined(_WIN32)
#include <pthread.h>
#endif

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
struct ReadWindow {
  uint8_t *bytes;
  void *block;
};
constexpr size_t WindowAlignment = 64;
// False when the heap has no room.
bool AllocateReadWindow(size_t size, ReadWindow *window);
void ReleaseReadWindow(ReadWindow window);

// What the processor offers the engine, as far as the operating system lets
// a program use it.
struct ProcessorFeatures {
  bool crc32 = false;        // x86: SSE4.2; aarch64: the CRC32 instructions
  bool carryless = false;    // x86: PCLMULQDQ; aarch64: PMULL
  bool carryless256 = false; // x86-64: AVX2 with VPCLMULQDQ and the YMM state enabled
  bool carryless512 = false; // x86-64: AVX-512 (F, VL) with VPCLMULQDQ and the ZMM state enabled
};
ProcessorFeatures QueryProcessorFeatures();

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

// Runs `init` exactly once per flag and process; every caller returns only
// after it has completed, with its writes visible.
#if defined(_WIN32)
struct OnceFlag {
  void *state; // an INIT_ONCE, zero when unused
};
#else
struct OnceFlag {
  pthread_once_t state; // zero, PTHREAD_ONCE_INIT, when unused
};
#endif
void RunOnce(OnceFlag *flag, void (*init)());

// Memory for the rename's names and copy buffer; null when none can be had.
void *AllocateMemory(size_t size);
void ReleaseMemory(void *memory);

// Which file a path names: two paths with equal identities are one file,
// whether by the same name or by two links to it.
struct FileIdentity {
  uint64_t volume;
  uint64_t file;
};

enum class EntryKind { File, Directory, Other };

struct Entry {
  EntryKind kind; // Other: a symbolic link (unless followed), a FIFO, a device
  FileIdentity identity;
};

// False when nothing can be found at the path. With `followLinks` a
// symbolic link answers for what it points to, otherwise for itself.
bool QueryEntry(const char *path, bool followLinks, Entry *entry);

// False for what the platform keeps from being replaced although it is no
// directory: on Windows a read-only file, or one that another party holds
// open. POSIX has no such protection.
bool MayBeReplaced(const char *path);

// Removes a single file (or link), never a directory.
bool DeleteFileAt(const char *path);

enum class MoveOutcome {
  Moved,
  Taken,       // something is at the new name already; nothing changed
  OtherVolume, // the names are on different volumes; nothing changed
  Failed
};

// Gives a file or directory a new name on its volume, never replacing
// anything at `to`.
MoveOutcome RenameWithoutReplacing(const char *from, const char *to);

// Gives a file (not a directory) a new name on its volume, replacing the
// file at `to` in one step. A directory at `to` is never replaced.
MoveOutcome RenameOverFile(const char *from, const char *to);

// The length of the directory part of a path, its last separator included:
// a name put after that many bytes lands in the same directory.
size_t DirectoryPartLength(const char *path);

// A value that differs between calls, threads and processes, to pick
// temporary names from.
uint32_t NameSeed();

// A file being written. Created exclusively; flushed and closed by
// FinishOutputFile, whose result says whether everything reached the disk.
struct OutputFile {
  intptr_t handle;
};

enum class CreateOutcome { Created, Taken, Failed };
CreateOutcome CreateNewFile(const char *path, OutputFile *file);
bool WriteOutputFile(OutputFile file, const uint8_t *bytes, uint32_t count);
bool FinishOutputFile(OutputFile file);

bool IdentifyInputFile(InputFile file, FileIdentity *identity);

// Gives the copy the source's times, and on POSIX its mode and, where the
// caller may, its owner. Refusals are ignored: a copy still counts.
void CarryAttributes(InputFile from, OutputFile to);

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
};
ErrorCode CodeFor(Verdict verdict);

} // namespace tamvorn::platform

#endif
