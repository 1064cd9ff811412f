// The command's own looks at paths, and the inputs it reads itself. On
// Windows every name is converted as the library converts it (the ANSI or
// OEM code page), never as the C++ library would.
#ifndef TAMVORN_TOOLS_FILES_H
#define TAMVORN_TOOLS_FILES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tamvorn::tool {

// Why CheckCRC refuses the file at `path`, found by taking the same steps it
// takes (open without blocking, a regular file, a seek to the end); empty
// when the library would read it.
std::string RefusalReason(const std::string &path);

// The size of a regular file by one query; nothing when it has none.
std::optional<uint64_t> QueryFileSize(const std::string &path);

enum class PathKind { Missing, Directory, Other };

// What lies at `path`, not following a final symbolic link.
PathKind LookAtPath(const std::string &path);

// Both paths reach one file, as RenameFile tells it: the same file, or a
// source that is a symbolic link to the destination.
bool SameFile(const std::string &source, const std::string &destination);

// A file or standard input ("-"), read in binary whatever the platform.
// Opening or reading waits for a FIFO's writer or a pipe's data, and gives up
// with `interrupted` set when Ctrl-C arrives meanwhile.
class Input {
public:
  Input() = default;
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  ~Input();

  bool Open(const std::string &path);
  // Whatever is there, up to `capacity`: a pipe delivers what it holds, so
  // nothing waits for a full buffer. 0 at the end of the data or on failure.
  size_t Read(uint8_t *buffer, size_t capacity);
  bool Failed() const { return !error.empty(); }
  bool Interrupted() const { return interrupted; }
  const std::string &Error() const { return error; }
  // The size when the input is a regular file, else 0.
  uint64_t Size() const { return size; }

  // Windows: a pipe or a console is read on a helper thread, since a read
  // waiting there cannot be broken off everywhere.
  struct Relay;

private:
  // One read's outcome: the bytes delivered, and 0 or the system's error.
  struct Delivery {
    unsigned long got;
    unsigned long failure;
  };
  Delivery ReadThroughRelay(uint8_t *buffer, size_t capacity);
  void GiveUp();

  intptr_t handle = -1;
  std::shared_ptr<Relay> relay;
  bool owned = false;
  uint64_t size = 0;
  bool interrupted = false;
  std::string error;
};

// Standard input, output and error that were closed at start are held by a
// descriptor on which every read or write fails, so that no file opened
// later takes their number and no write to them seems to succeed.
void HoldClosedStandardStreams();

} // namespace tamvorn::tool

#endif
