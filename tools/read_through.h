// Reading an input to its end with the library's engine, as sum does for
// every file and check does for one the library did not pass.
#ifndef TAMVORN_TOOLS_READ_THROUGH_H
#define TAMVORN_TOOLS_READ_THROUGH_H

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "files.h"
#include "progress_line.h"

namespace tamvorn::tool {

// Page-aligned: the kernel copies into an unaligned buffer several times
// slower.
constexpr std::align_val_t BufferAlignment{4096};

// One buffer of ReadChunkSize per thread, made on its first file and kept
// for the run.
class ChunkBuffers {
public:
  explicit ChunkBuffers(unsigned threads) : buffers(threads > 0 ? threads : 1) {}
  // Null when there is no memory for it.
  uint8_t *For(unsigned thread);

private:
  struct AlignedRelease {
    void operator()(uint8_t *buffer) const { ::operator delete(buffer, BufferAlignment); }
  };
  std::vector<std::unique_ptr<uint8_t, AlignedRelease>> buffers;
};

// The CRC-32C of everything the input delivers from here to its end; nothing
// when a read fails (input.Error() says why) or the output has failed.
// `progress` may be null.
std::optional<uint32_t> ReadThrough(Input &input, uint8_t *buffer, FileProgress *progress);

} // namespace tamvorn::tool

#endif
