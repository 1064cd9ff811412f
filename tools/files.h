// The command's own looks at paths, and the inputs it reads itself. On
// Windows every name is converted as the exports convert it (the ANSI or
// OEM code page), never as the C++ library would.
#ifndef TAMVORN_TOOLS_FILES_H
#define TAMVORN_TOOLS_FILES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tamvorn::tool {

// The size of a regular file by one query; nothing when it has none.
std::optional<uint64_t> QueryFileSize(const std::string &path);

enum class PathKind { Missing, Directory, Other };

// What lies at `path`, not following a final symbolic link.
PathKind LookAtPath(const std::string &path);

// The reason the library left in the thread's error (errno, or the last
// error on Windows) for the answer it has just given; ask before any other
// call can change it.
std::string LibraryReason();

// A file or standard input ("-"), read in binary whatever the platform.
class Input {
public:
  Input() = default;
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  ~Input();

  // Any file, FIFO or device; a FIFO's open waits for a writer.
  bool Open(const std::string &path);
  // As Open, but a regular file must also have an end that can be found, as
  // CheckCRC finds it; one that has none (most /proc files) is refused with
  // the reason OpenRegular gives.
  bool OpenMeasurable(const std::string &path);
  // Only what CheckCRC reads: a regular file that can be measured, opened
  // without waiting on anything else.
  bool OpenRegular(const std::string &path);
  // Whatever is there, up to `capacity`: a pipe delivers what it holds, so
  // nothing waits for a full buffer. 0 at the end of the data or on failure.
  size_t Read(uint8_t *buffer, size_t capacity);
  bool Failed() const { return !error.empty(); }
  // The open failed because nothing is at the path.
  bool Missing() const { return missing; }
  // Why the open or a read failed, in the C library's words where it has some.
  const std::string &Error() const { return error; }
  // The size when the input is a regular file, else 0.
  uint64_t Size() const { return size; }

private:
  // Opens a path (never standard input) as the input's own handle; on
  // POSIX with `flags` added to the read-only ones.
  bool OpenOwned(const std::string &path, int flags = 0);

  intptr_t handle = -1;
  bool owned = false;
  bool missing = false;
  uint64_t size = 0;
  std::string error;
};

// Standard input, output and error that were closed at start are held by a
// descriptor on which every read or write fails, so that no file opened
// later takes their number and no write to them seems to succeed.
void HoldClosedStandardStreams();

// Whether standard error is a terminal, where the progress line is drawn.
bool StandardErrorIsTerminal();

// The width of that terminal in columns; 0 when it cannot be told.
size_t StandardErrorColumns();

} // namespace tamvorn::tool

#endif
