// A host program for running the shipped library on emulated processors:
// it loads the library by path, writes files whose CRC-32C it computes
// itself, and checks each through CheckCRC with the right and a wrong value.
// Plain C++ with no test framework, so that it runs quickly under emulation.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "tamvorn.h"

namespace {

uint32_t BitwiseCRC32C(const std::vector<uint8_t> &bytes) {
  uint32_t reg = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    reg ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      reg = (reg & 1u) ? (reg >> 1) ^ 0x82F63B78u : reg >> 1;
  }
  return ~reg;
}

std::vector<uint8_t> Generated(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t &byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

struct Case {
  const char *name;
  std::vector<uint8_t> bytes;
  uint32_t crc; // 0 means: compute it here
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBRARY SCRATCH-DIRECTORY\n", argv[0]);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  const auto checkCRC = library ? reinterpret_cast<CheckCRCFunction>(dlsym(library, "CheckCRC")) : nullptr;
  if (checkCRC == nullptr) {
    std::fprintf(stderr, "cannot load CheckCRC from %s: %s\n", argv[1], dlerror());
    return 2;
  }

  const std::string digits = "123456789";
  std::vector<Case> cases;
  cases.push_back({"digits", std::vector<uint8_t>(digits.begin(), digits.end()), 0xE3069283u});
  cases.push_back({"32 zero bytes", std::vector<uint8_t>(32, 0), 0x8A9136AAu});
  // Sizes that reach each stage of every routine, and more than one chunk.
  for (size_t size : {size_t{1}, size_t{767}, size_t{769}, size_t{1600}, size_t{13887}, size_t{24577},
                      size_t{25344 + 11}, size_t{4096000 + 24583}})
    cases.push_back({"generated", Generated(size, static_cast<uint32_t>(size)), 0});

  int failures = 0;
  const std::string path = std::string(argv[2]) + "/processor_host.bin";
  for (Case &c : cases) {
    if (c.crc == 0)
      c.crc = BitwiseCRC32C(c.bytes);
    if (!WriteFile(path, c.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 2;
    }
    const bool accepted = checkCRC(path.c_str(), c.crc, nullptr) == 1;
    const bool rejected = checkCRC(path.c_str(), c.crc ^ 0x00010000u, nullptr) == 0;
    std::printf("%-14s %8zu bytes  %08X  %s\n", c.name, c.bytes.size(), static_cast<unsigned>(c.crc),
                accepted && rejected ? "ok" : "FAILED");
    failures += !(accepted && rejected);
  }
  unlink(path.c_str());
  return failures == 0 ? 0 : 1;
}
