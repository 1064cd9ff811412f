/* A stand-in for Tamvorn.dll that passes every check and every move without
 * doing anything: the DLL a planted copy in the current folder would be. */
#include <stdint.h>

__declspec(dllexport) uint8_t __cdecl CheckCRC(const char *path, uint32_t expectedCRC, void *progress) {
  (void)path;
  (void)expectedCRC;
  (void)progress;
  return 1;
}

__declspec(dllexport) uint8_t
    __cdecl RenameFile(const char *source, const char *destination, uint8_t overwrite) {
  (void)source;
  (void)destination;
  (void)overwrite;
  return 1;
}
