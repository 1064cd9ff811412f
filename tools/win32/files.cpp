/*
 * Opens, measures and reads files through Win32 handles, and turns system error codes into text.
 * OpenOwned gets a handle for a path; Open adds standard input for "-", while OpenMeasurable and
 * OpenRegular also seek to the end to prove that a length can be had. The helpers pass a failure
 * on through the thread's last-error value, which has to be read before another system call
 * replaces it; Input keeps the resulting text in `error`.
 */
#include "files.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "win32/wide_path.h"

namespace tamvorn::tool {
namespace {

std::string Describe(int error) { return std::strerror(error); }

// The C library's words for the errors a path can meet, so that both builds
// say the same; anything else in the system's own words.
std::string DescribeWindowsError(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_NET_NAME:
    return Describe(ENOENT);
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return Describe(EACCES);
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME:
  case ERROR_INVALID_PARAMETER:
    return Describe(EINVAL);
  case ERROR_INVALID_HANDLE:
    return Describe(EBADF);
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return Describe(ENOMEM);
  case ERROR_FILENAME_EXCED_RANGE:
    return Describe(ENAMETOOLONG);
  default:
    break;
  }
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                text, sizeof text, nullptr);
  // System messages end in a full stop and a line break, which would split the caller's own line:
  // "Some text.\r\n" becomes "Some text".
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
    --length;
  return length > 0 ? std::string(text, length) : "error " + std::to_string(error);
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

DWORD AttributesOf(const std::string &path) {
  std::wstring wide;
  if (!WidePathFor(path, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesW(wide.c_str());
}

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so a failed lookup has to be
// ruled out first.
bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Sharing for writing lets a file be read while another program has it open to write. Deletion is
// not shared, so the file cannot be deleted or renamed while this handle is open.
HANDLE OpenForReading(const std::string &path) {
  std::wstring wide;
  if (!WidePathFor(path, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// The length of a disk file as CheckCRC measures it, by seeking to its
// end, and the read position back at its start; false, with the last error
// set, when the file has no end to seek to.
bool Measure(HANDLE file, uint64_t *length) {
  // The second seek matters as much as the first: left at the end, the next Read would deliver
  // nothing and the file would pass for empty.
  LARGE_INTEGER zero, end;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(file, zero, &end, FILE_END) || !SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
    return false;
  *length = static_cast<uint64_t>(end.QuadPart);
  return true;
}

} // namespace

std::optional<uint64_t> QueryFileSize(const std::string &path) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!WidePathFor(path, &wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  // The cast comes before the shift because a DWORD has only 32 bits. High 1 and low 5 give
  // 4294967301.
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

PathKind LookAtPath(const std::string &path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return PathKind::Missing;
  return IsDirectory(attributes) ? PathKind::Directory : PathKind::Other;
}

// Standard input is not owned and stays open, so that a later "-" can go on reading from it.
Input::~Input() {
  if (owned)
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool Input::OpenOwned(const std::string &path, int) {
  const HANDLE opened = OpenForReading(path);
  if (opened == INVALID_HANDLE_VALUE) {
    // Saved at once, since AttributesOf below makes calls that can overwrite the last error.
    const DWORD failure = GetLastError();
    missing = IsMissing(failure);
    // Opening a directory fails with "access denied"; say what it is instead.
    error = IsDirectory(AttributesOf(path)) ? Describe(EISDIR) : DescribeWindowsError(failure);
    return false;
  }
  handle = reinterpret_cast<intptr_t>(opened);
  owned = true;
  return true;
}

bool Input::Open(const std::string &path) {
  if (path != "-") {
    if (!OpenOwned(path))
      return false;
  } else {
    const HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
    if (standardInput == nullptr || standardInput == INVALID_HANDLE_VALUE) {
      error = Describe(EBADF);
      return false;
    }
    handle = reinterpret_cast<intptr_t>(standardInput);
  }
  const HANDLE opened = reinterpret_cast<HANDLE>(handle);
  LARGE_INTEGER length;
  if (GetFileType(opened) == FILE_TYPE_DISK && GetFileSizeEx(opened, &length))
    size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool Input::OpenMeasurable(const std::string &path) {
  if (!Open(path))
    return false;
  const HANDLE opened = reinterpret_cast<HANDLE>(handle);
  uint64_t length = 0;
  // Measure rewinds to the start, so standard input is left out: a redirected file must continue
  // from where its position already stands. Pipes and devices are skipped too, having no end to
  // seek to.
  if (path != "-" && GetFileType(opened) == FILE_TYPE_DISK && !Measure(opened, &length))
    error = "cannot be measured: " + DescribeWindowsError(GetLastError());
  return error.empty();
}

// Calls OpenOwned directly, so "-" is an ordinary file name here and not standard input.
bool Input::OpenRegular(const std::string &path) {
  if (!OpenOwned(path))
    return false;
  const HANDLE opened = reinterpret_cast<HANDLE>(handle);
  if (GetFileType(opened) != FILE_TYPE_DISK)
    error = "not a regular file";
  else if (!Measure(opened, &size))
    error = "cannot be measured: " + DescribeWindowsError(GetLastError());
  return error.empty();
}

// Zero means the end or a failure, and Failed() tells them apart. `capacity` must fit in 32 bits,
// as ReadFile takes a DWORD.
size_t Input::Read(uint8_t *buffer, size_t capacity) {
  if (Failed())
    return 0;
  DWORD got = 0;
  if (ReadFile(reinterpret_cast<HANDLE>(handle), buffer, static_cast<DWORD>(capacity), &got, nullptr))
    return got;
  const DWORD failure = GetLastError();
  // A pipe whose writer has gone has simply ended.
  if (failure != ERROR_BROKEN_PIPE && failure != ERROR_HANDLE_EOF)
    error = DescribeWindowsError(failure);
  return 0;
}

void HoldClosedStandardStreams() {}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

size_t StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO console;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &console))
    return 0;
  // Both window edges are inclusive, hence the 1: Left 0 and Right 119 make 120 columns.
  return static_cast<size_t>(console.srWindow.Right - console.srWindow.Left + 1);
}

// Call it straight after the library call that failed, before anything else can change the last
// error.
std::string LibraryReason() { return DescribeWindowsError(GetLastError()); }

} // namespace tamvorn::tool
