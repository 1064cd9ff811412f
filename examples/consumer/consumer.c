/* consumer FILE CRC, in C, built through pkg-config:
 *   cc consumer.c $(pkg-config --cflags --libs tamvorn) -o consumer */
#include <stdio.h>
#include <stdlib.h>

#include <tamvorn.h>

static TamvornBool TAMVORN_STDCALL ShowProgress(int32_t permille) {
  fprintf(stderr, "\r%3d.%d%%", (int)(permille / 10), (int)(permille % 10));
  return 1;
}

int main(int argc, char **argv) {
  uint32_t expected;
  int matched;
  if (argc != 3) {
    fprintf(stderr, "usage: consumer FILE CRC\n");
    return 2;
  }
  expected = (uint32_t)strtoul(argv[2], NULL, 16);
  matched = CheckCRC(argv[1], expected, ShowProgress) != 0;
  fprintf(stderr, "\n");
  printf("%s: %s\n", argv[1], matched ? "OK" : "FAILED");
  return matched ? 0 : 1;
}
