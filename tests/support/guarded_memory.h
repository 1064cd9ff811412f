// Readable memory fenced on both sides by pages that fault when touched, so
// that a read one byte before or after the range ends the test program.
#ifndef TAMVORN_TESTS_GUARDED_MEMORY_H
#define TAMVORN_TESTS_GUARDED_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamvorn::testing {

class GuardedMemory {
public:
  // At least `size` readable bytes, rounded up to whole pages; begin() is
  // page-aligned and end() is directly followed by the trailing guard.
  explicit GuardedMemory(size_t size);
  ~GuardedMemory();
  GuardedMemory(const GuardedMemory &) = delete;
  GuardedMemory &operator=(const GuardedMemory &) = delete;

  uint8_t *begin() const { return readable_; }
  uint8_t *end() const { return readable_ + readableSize_; }
  size_t size() const { return readableSize_; }

  // Copies `bytes` so that they start at begin() + offset; the rest is zero.
  void Place(const std::vector<uint8_t> &bytes, size_t offset);
  // Copies `bytes` so that their last byte sits just before end().
  uint8_t *PlaceAtEnd(const std::vector<uint8_t> &bytes);

private:
  uint8_t *mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t *readable_ = nullptr;
  size_t readableSize_ = 0;
};

size_t PageSize();

} // namespace tamvorn::testing

#endif
