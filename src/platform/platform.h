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
// anything else that is not a plain file are refused without blocking. On
// failure `file` is left as it was.
bool OpenInputFile(const char *path, InputFile *file);

// Opens an existing file only to find its end, without blocking. Where the
// type check costs a call of its own (Linux), it is left to the reading
// open: a FIFO or terminal fails the seek, and what else is not a regular
// file may be measured but is then refused by OpenInputFile, so nothing but
// a regular file is ever read.
bool OpenFileToMeasure(const char *path, InputFile *file);

// Tells the system that the file will be read from start to end, when its
// measured size is long enough for the advice to pay.
void AdviseReadingToTheEnd(InputFile file, float measuredSize);

// Seeks to the end and reports the position; false when that fails.
bool MeasureInputFile(InputFile file, int64_t *size);

// Reads until `capacity` bytes are delivered or the file ends. Returns false
// on a read error; `delivered` then holds what arrived before it.
bool ReadInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *delivered);

void CloseInputFile(InputFile file);

// Page-aligned memory for a whole chunk; null when none can be had.
uint8_t *AllocateChunkBuffer(size_t size);
void ReleaseChunkBuffer(uint8_t *buffer, size_t size);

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

// CPUID leaf 1, ECX bit 20.
bool ProcessorHasSSE42();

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

// Removes a single file, never a directory.
bool DeleteFileAt(const char *path);

// Moves a file or directory without ever replacing what is at `destination`;
// a file may be copied to another volume and its source then removed.
bool MoveWithoutReplacing(const char *source, const char *destination);

// Which file a path names: two paths with equal identities are one file,
// whether by the same name or by two links to it.
struct FileIdentity {
  uint64_t volume;
  uint64_t file;
};

// False when nothing can be found at the path. With `followLinks` a
// symbolic link answers for what it points to, otherwise for itself.
bool QueryFileIdentity(const char *path, bool followLinks, FileIdentity *identity);

} // namespace tamvorn::platform

#endif
