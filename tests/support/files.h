// Scratch files for tests: a private directory per test, removed afterwards.
#ifndef TAMVORN_TESTS_FILES_H
#define TAMVORN_TESTS_FILES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tamvorn::testing {

class ScratchDirectory {
public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;

  const std::filesystem::path &root() const { return root_; }
  // The 8-bit form of root()/name, as a host would pass it.
  std::string PathOf(const std::string &name) const;
  std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) const;
  std::string Write(const std::string &name, const std::string &text) const;

private:
  std::filesystem::path root_;
};

// A private directory on another volume than ScratchDirectory's (below
// `volume`), removed afterwards.
class VolumeDirectory {
public:
  explicit VolumeDirectory(const std::filesystem::path &volume);
  ~VolumeDirectory();
  VolumeDirectory(const VolumeDirectory &) = delete;
  VolumeDirectory &operator=(const VolumeDirectory &) = delete;

  const std::filesystem::path &root() const { return root_; }

private:
  std::filesystem::path root_;
};

std::vector<uint8_t> ReadAll(const std::string &path);
void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes);
void AppendAll(const std::string &path, const std::vector<uint8_t> &bytes);
void Truncate(const std::string &path, uint64_t size);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed);

// CRC-32C one bit at a time, the slowest and plainest form of the definition.
uint32_t ReferenceCRC32C(const uint8_t *data, size_t length, uint32_t crc = 0);
inline uint32_t ReferenceCRC32C(const std::vector<uint8_t> &bytes) {
  return ReferenceCRC32C(bytes.data(), bytes.size());
}

} // namespace tamvorn::testing

#endif
