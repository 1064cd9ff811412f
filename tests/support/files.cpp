/*
 * Makes, fills and removes the files that tests work on, and computes the checksums to expect of
 * them. A directory object creates its root when constructed and deletes the whole tree when
 * destroyed, so paths from PathOf are useful only while it lives. Text passes through the byte
 * form of Write and on to WriteAll. The file helpers report failure by throwing, whereas the
 * destructors discard errors. PatternBytes and ReferenceCRC32C depend on their arguments alone, so
 * contents and checksums repeat from run to run.
 */
#include "files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define TAMVORN_GETPID _getpid
#else
#include <unistd.h>
#define TAMVORN_GETPID getpid
#endif

namespace tamvorn::testing {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  // The process id separates test programs running side by side; the atomic counter separates
  // directories made within one process, even by two threads in the same clock tick.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  root_ = fs::temp_directory_path() / ("tamvorn-test-" + std::to_string(TAMVORN_GETPID()) + "-" +
                                       std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(root_);
}

ScratchDirectory::~ScratchDirectory() {
  // The error_code overloads keep a failed clean-up from throwing out of the destructor. Owner
  // rights are restored on the root first, because without them remove_all could not list or
  // delete its entries.
  std::error_code ignored;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

std::string ScratchDirectory::PathOf(const std::string &name) const { return (root_ / name).string(); }

std::string ScratchDirectory::Write(const std::string &name, const std::vector<uint8_t> &bytes) const {
  const std::string path = PathOf(name);
  WriteAll(path, bytes);
  return path;
}

std::string ScratchDirectory::Write(const std::string &name, const std::string &text) const {
  return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

VolumeDirectory::VolumeDirectory(const fs::path &volume) {
  static std::atomic<unsigned> counter{0};
  root_ = volume / ("tamvorn-volume-" + std::to_string(TAMVORN_GETPID()) + "-" + std::to_string(counter++));
  fs::create_directories(root_);
}

VolumeDirectory::~VolumeDirectory() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  // Old contents are dropped on opening, so an empty vector leaves a file of zero bytes. Binary
  // mode stops Windows from turning each 0x0A into two bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

void AppendAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot append to " + path);
}

#if defined(_WIN32)
// Shares everything, so that it works while the library holds the file open.
void Truncate(const std::string &path, uint64_t size) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + path);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends at the current file pointer, so the pointer must move first. The
  // outcome is kept so that the handle is closed before any throw.
  const bool resized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  if (!resized)
    throw std::runtime_error("cannot resize " + path);
}
#else
void Truncate(const std::string &path, uint64_t size) { fs::resize_file(path, size); }
#endif

std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  // One draw per byte, keeping its low 8 bits, so a shorter result is a prefix of a longer one
  // with the same seed.
  for (auto &byte : bytes)
    byte = static_cast<uint8_t>(generator());
  return bytes;
}

uint32_t ReferenceCRC32C(const uint8_t *data, size_t length, uint32_t crc) {
  // Undoes the final inversion of an earlier call, so a checksum can be continued: the CRC of "a"
  // passed as `crc` with the data "b" gives the CRC of "ab". With length 0, `crc` comes back
  // unchanged.
  uint32_t reg = ~crc;
  for (size_t i = 0; i < length; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      reg = (reg >> 1) ^ ((reg & 1u) ? 0x82F63B78u : 0u);
  }
  return ~reg;
}

} // namespace tamvorn::testing
