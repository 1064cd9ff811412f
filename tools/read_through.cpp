/*
 * Feeds an input chunk by chunk into one running CRC-32C, through a buffer that a thread allocates
 * once and reuses for later files.
 */
#include "read_through.h"

#include "crc32c/chunks.h"
#include "ordered_run.h"

namespace tamvorn::tool {

uint8_t *ChunkBuffers::For(unsigned thread) {
  auto &buffer = buffers[thread];
  if (!buffer)
    buffer.reset(static_cast<uint8_t *>(::operator new(ReadChunkSize, BufferAlignment, std::nothrow)));
  return buffer.get();
}

std::optional<uint32_t> ReadThrough(Input &input, uint8_t *buffer, FileProgress *progress) {
  uint32_t crc = 0;
  uint64_t done = 0;
  while (const size_t delivered = input.Read(buffer, ReadChunkSize)) {
    crc = ExtendCRC32C(crc, buffer, delivered);
    done += delivered;
    if (progress != nullptr)
      progress->Advance(done);
    if (RunStopping())
      return std::nullopt;
  }
  // Read returns 0 on an error as well as at the end, so a partial CRC is dropped here.
  if (input.Failed() || RunStopping())
    return std::nullopt;
  return crc;
}

} // namespace tamvorn::tool
