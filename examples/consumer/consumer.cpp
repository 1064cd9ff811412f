// consumer FILE CRC: checks FILE against a hex CRC-32C through the library.
#include <cstdio>
#include <cstdlib>

#include <tamvorn.h>

// The callback's convention is part of its type: stdcall on 32-bit Windows.
static TamvornBool TAMVORN_STDCALL ShowProgress(int32_t permille) {
  std::fprintf(stderr, "\r%3d.%d%%", permille / 10, permille % 10);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer FILE CRC\n");
    return 2;
  }
  const uint32_t expected = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
  const bool matched = CheckCRC(argv[1], expected, ShowProgress) != 0;
  std::fprintf(stderr, "\n");
  std::printf("%s: %s\n", argv[1], matched ? "OK" : "FAILED");
  return matched ? 0 : 1;
}
