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

// Opens an existing regular file for binary reading, sharing it with other
// readers and writers (not with deletion). Directories, pipes, devices and
// anything else that is not a plain file are refused without blocking.
bool OpenInputFile(const char *path, InputFile *file);

// Seeks to the end and reports the position; false when that fails.
bool MeasureInputFile(InputFile file, int64_t *size);

// Reads until `capacity` bytes are delivered or the file ends. Returns false
// on a read error; `delivered` then holds what arrived before it.
bool ReadInputFile(InputFile file, uint8_t *buffer, uint32_t capacity, uint32_t *delivered);

void CloseInputFile(InputFile file);

// Page-aligned memory for the chunk buffer; null when none can be had.
uint8_t *AllocateChunkBuffer(size_t size);
void ReleaseChunkBuffer(uint8_t *buffer, size_t size);

// CPUID leaf 1, ECX bit 20.
bool ProcessorHasSSE42();

// The thread's floating-point state, as far as the library's arithmetic
// depends on it: the whole x87 unit on 32-bit x86, where progress is
// computed with x87 instructions, and MXCSR wherever the compiler does scalar
// arithmetic in SSE registers. The host owns it and may leave it as it likes:
// exceptions unmasked, even one pending, any rounding or precision, or the
// registers still in MMX use.
struct HostFPState {
#if defined(__i386__)
  uint8_t x87[108]; // FNSAVE's image: control, status and tag words, pointers, registers
#endif
#if defined(__SSE_MATH__)
  uint32_t mxcsr;
#endif
};

// Keeps the thread's state in `host` and puts the library's own in place:
// every exception masked and rounding to nearest, and on 32-bit x86 the x87
// stack empty and out of MMX use. Nothing the host left pending fires here.
// Elsewhere than x86 nothing is switched.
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
