/* A host that loads the library at run time rather than linking it, as a
 * download manager does: check a finished download, then move it into place.
 *
 *   load_at_run_time FILE CRC DESTINATION      (CRC in hexadecimal)
 *
 * Tamvorn.dll is looked for beside the program; libtamvorn.so.1 on the
 * loader's search path. Nothing at DESTINATION is replaced.
 *
 * Exit status: 0 when the file matched and was moved, 1 when it did not
 * match, could not be read or could not be moved, 2 on a usage error, 3 when
 * the library cannot be loaded. A 0 from the library is explained on stderr
 * by the code it left in the thread's error. */
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#define THREAD_ERROR() ((unsigned long)GetLastError())
#else
#include <dlfcn.h>
#include <errno.h>
#define THREAD_ERROR() ((unsigned long)errno)
#endif

#include "tamvorn.h"

static CheckCRCFunction checkCRC;
static RenameFileFunction renameFile;

#ifdef _WIN32
static int LoadTamvorn(void) {
  /* Only the program's own folder: a bare LoadLibrary also searches the
   * current directory, where a download or an installer's working folder
   * could plant a DLL of the same name. */
  HMODULE module = LoadLibraryExA("Tamvorn.dll", NULL, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (module == NULL) {
    fprintf(stderr, "cannot load Tamvorn.dll (Windows error %lu)\n", (unsigned long)GetLastError());
    return 0;
  }
  /* The exports go by their plain names, undecorated even on 32-bit x86.
   * FARPROC goes through void (*)(void), which GCC takes as the deliberate
   * cast to another function type (-Wcast-function-type). */
  checkCRC = (CheckCRCFunction)(void (*)(void))GetProcAddress(module, "CheckCRC");
  renameFile = (RenameFileFunction)(void (*)(void))GetProcAddress(module, "RenameFile");
  if (checkCRC == NULL || renameFile == NULL) {
    fprintf(stderr, "Tamvorn.dll does not export CheckCRC and RenameFile\n");
    FreeLibrary(module);
    return 0;
  }
  return 1;
}
#else
static int LoadTamvorn(void) {
  void *module = dlopen("libtamvorn.so.1", RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "cannot load libtamvorn.so.1 (%s)\n", dlerror());
    return 0;
  }
  checkCRC = (CheckCRCFunction)dlsym(module, "CheckCRC");
  renameFile = (RenameFileFunction)dlsym(module, "RenameFile");
  if (checkCRC == NULL || renameFile == NULL) {
    fprintf(stderr, "libtamvorn.so.1 does not export CheckCRC and RenameFile\n");
    dlclose(module);
    return 0;
  }
  return 1;
}
#endif

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s FILE CRC DESTINATION\n", argv[0]);
    return 2;
  }
  char *end = NULL;
  const unsigned long expected = strtoul(argv[2], &end, 16);
  if (*argv[2] == '\0' || *end != '\0' || expected > 0xFFFFFFFFul) {
    fprintf(stderr, "%s: not a 32-bit hexadecimal CRC\n", argv[2]);
    return 2;
  }
  if (!LoadTamvorn())
    return 3;

  /* A null callback is allowed: no progress is shown. */
  if (!checkCRC(argv[1], (uint32_t)expected, NULL)) {
    const unsigned long reason = THREAD_ERROR(); /* before anything can change it */
    printf("%s: FAILED\n", argv[1]);
    fprintf(stderr, "%s: not verified, error %lu\n", argv[1], reason);
    return 1;
  }
  if (!renameFile(argv[1], argv[3], 0)) {
    const unsigned long reason = THREAD_ERROR();
    printf("%s: OK, but not moved to %s\n", argv[1], argv[3]);
    fprintf(stderr, "%s: not moved, error %lu\n", argv[1], reason);
    return 1;
  }
  printf("%s: OK, moved to %s\n", argv[1], argv[3]);
  return 0;
}
