// The copy of a held file to another volume: its data, and what describes
// it, kept for the name it arrives with.
#include "platform/win32/rename_common.h"

namespace tamvorn::platform {
namespace {

constexpr uint32_t CopyChunkSize = 256 * 1024;

// What a copy takes over from its source with its final name: what
// describes the file rather than protects it. A read-only source cannot be
// removed after its copy, so it never arrives.
constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool WriteAll(HANDLE file, const uint8_t *bytes, uint32_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, count, &written, nullptr))
      return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

bool CopyContents(InputFile from, HANDLE to) {
  auto *buffer = static_cast<uint8_t *>(AllocateMemory(CopyChunkSize));
  if (buffer == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  bool copied = true;
  for (;;) {
    uint32_t got = 0;
    copied = ReadInputFile(from, buffer, CopyChunkSize, &got) && (got == 0 || WriteAll(to, buffer, got));
    if (!copied || got < CopyChunkSize)
      break;
  }
  const KeptError kept;
  ReleaseMemory(buffer);
  return copied;
}

// The source's times now; its attributes are noted for the copy's final
// name, and until then the copy stays hidden and unindexed.
void CarryDescription(InputFile from, HeldEntry *to) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(HandleOf(from), FileBasicInfo, &basic, sizeof(basic)))
    return;
  to->arrival = (basic.FileAttributes & CarriedAttributes) | FILE_ATTRIBUTE_NORMAL;
  basic.FileAttributes = TemporaryAttributes;
  SetFileInformationByHandle(HandleOf(*to), FileBasicInfo, &basic, sizeof(basic));
}

} // namespace

bool CopyIntoHeldFile(InputFile from, HeldEntry *to) {
  if (!CopyContents(from, HandleOf(*to)))
    return false;
  CarryDescription(from, to);
  return FlushFileBuffers(HandleOf(*to)) != FALSE;
}

} // namespace tamvorn::platform
