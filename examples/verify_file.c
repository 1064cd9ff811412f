/* A host program: verify one file against its CRC-32C, showing progress.
 *
 *   verify_file FILE CRC      (CRC in hexadecimal)
 *
 * Exit status: 0 when the file matches, 1 when it does not or cannot be
 * read, 2 on a usage error. Why it does not is one line on stderr. */
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <string.h>
#endif

#include "tamvorn.h"

static int lastShown = -1;

/* stdcall on 32-bit Windows, which TAMVORN_STDCALL spells portably. Zero
 * stops the check, and CheckCRC then returns 1 without comparing: a host
 * that stops one must remember it did, not read that 1 as a match. */
static TamvornBool TAMVORN_STDCALL ShowProgress(int32_t permille) {
  const int percent = permille / 10;
  if (percent != lastShown) {
    fprintf(stderr, "\r%3d%%", percent);
    lastShown = percent;
  }
  return 1; /* non-zero: go on */
}

/* The library leaves the reason for its answer in the thread's error:
 * GetLastError on Windows, errno elsewhere. Read it straight after the call,
 * before anything else can change it. */
#ifdef _WIN32
static unsigned long ThreadError(void) { return GetLastError(); }
static void ShowReason(const char *path, unsigned long reason) {
  if (reason == ERROR_CRC)
    fprintf(stderr, "%s: the CRC-32C differs\n", path);
  else
    fprintf(stderr, "%s: Windows error %lu\n", path, reason);
}
#else
static unsigned long ThreadError(void) { return (unsigned long)errno; }
static void ShowReason(const char *path, unsigned long reason) {
  if (reason == EBADMSG)
    fprintf(stderr, "%s: the CRC-32C differs\n", path);
  else
    fprintf(stderr, "%s: %s\n", path, strerror((int)reason));
}
#endif

static int Verify(const char *path, uint32_t expected) {
  const TamvornBool matched = CheckCRC(path, expected, ShowProgress);
  const unsigned long reason = ThreadError();
  if (lastShown >= 0)
    fputc('\n', stderr);
  printf("%s: %s\n", path, matched ? "OK" : "FAILED");
  if (!matched)
    ShowReason(path, reason);
  return matched ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FILE CRC\n", argv[0]);
    return 2;
  }
  char *end = NULL;
  const unsigned long expected = strtoul(argv[2], &end, 16);
  if (*argv[2] == '\0' || *end != '\0' || expected > 0xFFFFFFFFul) {
    fprintf(stderr, "%s: not a 32-bit hexadecimal CRC\n", argv[2]);
    return 2;
  }
  return Verify(argv[1], (uint32_t)expected);
}
