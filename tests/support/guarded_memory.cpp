/*
 * Builds a run of usable pages between two inaccessible ones. The constructor maps everything
 * without access and then opens only the middle, so the first and last page stay closed as guards.
 * Place fills that middle afresh on each call, and the destructor unmaps all of it, which ends the
 * life of pointers handed out earlier.
 */
#include "guarded_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tamvorn::testing {
namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "guarded memory: %s failed\n", what);
  std::abort();
}

uint8_t *ReserveWithGuards(size_t size) {
#if defined(_WIN32)
  void *mapping = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  if (mapping == nullptr)
    Fail("VirtualAlloc");
#else
  void *mapping = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED)
    Fail("mmap");
#endif
  return static_cast<uint8_t *>(mapping);
}

void MakeReadWrite(uint8_t *start, size_t size) {
#if defined(_WIN32)
  DWORD previous = 0;
  if (!VirtualProtect(start, size, PAGE_READWRITE, &previous))
    Fail("VirtualProtect");
#else
  if (mprotect(start, size, PROT_READ | PROT_WRITE) != 0)
    Fail("mprotect");
#endif
}

void Release(uint8_t *mapping, size_t size) {
#if defined(_WIN32)
  (void)size;
  // MEM_RELEASE frees the whole reservation and requires a size of 0, whereas munmap needs the
  // full length.
  VirtualFree(mapping, 0, MEM_RELEASE);
#else
  munmap(mapping, size);
#endif
}

} // namespace

size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

GuardedMemory::GuardedMemory(size_t size) {
  const size_t page = PageSize();
  // Rounds up to whole pages, since protection applies per page: with 4096-byte pages, 5000
  // becomes 8192 and the mapping 16384.
  readableSize_ = (size + page - 1) / page * page;
  // A size of 0 still gets one page, so the two guards never touch.
  if (readableSize_ == 0)
    readableSize_ = page;
  mappingSize_ = readableSize_ + 2 * page;
  mapping_ = ReserveWithGuards(mappingSize_);
  readable_ = mapping_ + page;
  MakeReadWrite(readable_, readableSize_);
}

GuardedMemory::~GuardedMemory() { Release(mapping_, mappingSize_); }

void GuardedMemory::Place(const std::vector<uint8_t> &bytes, size_t offset) {
  if (offset + bytes.size() > readableSize_)
    Fail("Place");
  // Clearing first removes what an earlier, longer placement left behind.
  std::memset(readable_, 0, readableSize_);
  std::memcpy(readable_ + offset, bytes.data(), bytes.size());
}

uint8_t *GuardedMemory::PlaceAtEnd(const std::vector<uint8_t> &bytes) {
  Place(bytes, readableSize_ - bytes.size());
  return end() - bytes.size();
}

} // namespace tamvorn::testing
