/* check_file FILE CRC: verifies FILE against its CRC-32C, 1 to 8 hex digits. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#define THREAD_ERROR() ((unsigned long)GetLastError())
#else
#include <errno.h>
#define THREAD_ERROR() ((unsigned long)errno)
#endif
#include "tamvorn.h"

int main(int argc, char **argv) {
  const size_t hex = argc == 3 ? strspn(argv[2], "0123456789abcdefABCDEF") : 0;
  if (hex == 0 || hex > 8 || argv[2][hex] != '\0') {
    fprintf(stderr, "usage: check_file FILE CRC\n");
    return 2;
  }
  if (CheckCRC(argv[1], (uint32_t)strtoul(argv[2], NULL, 16), NULL)) {
    printf("%s: OK\n", argv[1]);
    return 0;
  }
  /* The reason, read before any other call can change it. */
  const unsigned long reason = THREAD_ERROR();
  printf("%s: FAILED, error %lu\n", argv[1], reason);
  return 1;
}
