/*
 * Supplies the timing programs with a table-driven CRC loop, a monotonic clock, a run-time lookup
 * of CheckCRC and a file length. The loop only reads SliceTables, so PrepareCRCRoutine has to fill
 * them first.
 */
#include "peers.h"

#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "crc32c/crc32c.h"

namespace tamvorn::bench {

uint32_t ByteAtATime(uint32_t crc, const uint8_t *data, size_t length) {
  // Inverting on entry and exit lets one call's result seed the next, and an empty range returns
  // crc unchanged.
  uint32_t reg = ~crc;
  for (size_t i = 0; i < length; ++i)
    reg = SliceTables[0][(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
  return ~reg;
}

double SecondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CheckCRCFunction LoadCheckCRC(const char *library) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(library);
  return module ? reinterpret_cast<CheckCRCFunction>(
                      reinterpret_cast<void *>(GetProcAddress(module, "CheckCRC")))
                : nullptr;
#else
  // The handle is never closed, so the returned pointer stays valid.
  void *module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  return module ? reinterpret_cast<CheckCRCFunction>(dlsym(module, "CheckCRC")) : nullptr;
#endif
}

int64_t FileSize(const char *path) {
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr)
    return -1;
  std::fseek(file, 0, SEEK_END);
  const int64_t size = ftello64(file);
  std::fclose(file);
  return size;
}

} // namespace tamvorn::bench
