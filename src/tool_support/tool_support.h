// What the tamvorn command takes from the library beside its two exports:
// the CRC-32C engine that CheckCRC hashes with, and on Windows the
// conversion of 8-bit paths that the exports apply. Nothing else of the
// library's internals is reachable through here.
#ifndef TAMVORN_TOOL_SUPPORT_H
#define TAMVORN_TOOL_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamvorn::support {

// CheckCRC reads and reports progress in pieces of this many bytes.
constexpr uint32_t CheckChunkSize = 4096000;

// Feeds `length` bytes to the engine: start with 0, pass each result to the
// next call, and the last result is the CRC-32C of all the bytes.
uint32_t ExtendCRC32C(uint32_t crc, const uint8_t *data, size_t length);

#if defined(_WIN32)
// The wide name that the exports open for `path` (the ANSI code page, or
// the OEM one when the process has switched its file functions to it, with
// long paths given the \\?\ form). False when a byte is no character there.
bool WidePathFor(const char *path, std::wstring *wide);
#endif

} // namespace tamvorn::support

#endif
