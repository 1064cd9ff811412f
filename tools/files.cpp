#include "files.h"

#include <cerrno>
#include <cstring>

#include "interrupt.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/win32/wide_path.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tamvorn::tool {
namespace {

std::string Describe(int error) { return std::strerror(error); }

#if defined(_WIN32)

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
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
    --length;
  return length > 0 ? std::string(text, length) : "error " + std::to_string(error);
}

// Calls `use` with the name converted by the library's own rules.
template <typename Use> auto WithWidePath(const std::string &path, Use use) -> decltype(use(L"")) {
  const platform::WidePath wide = platform::ConvertPath(path.c_str());
  if (wide.text == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return use(nullptr);
  }
  auto result = use(wide.text);
  const DWORD error = GetLastError();
  platform::ReleaseWidePath(wide);
  SetLastError(error);
  return result;
}

DWORD AttributesOf(const std::string &path) {
  return WithWidePath(path, [](const wchar_t *wide) {
    return wide == nullptr ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide);
  });
}

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE OpenForReading(const std::string &path) {
  return WithWidePath(path, [](const wchar_t *wide) {
    return wide == nullptr
               ? INVALID_HANDLE_VALUE
               : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  });
}

// Opening a directory fails with "access denied"; say what it is instead.
std::string OpenFailure(const std::string &path) {
  const DWORD error = GetLastError();
  return IsDirectory(AttributesOf(path)) ? Describe(EISDIR) : DescribeWindowsError(error);
}

#endif

} // namespace

#if defined(_WIN32)

std::string RefusalReason(const std::string &path) {
  HANDLE handle = OpenForReading(path);
  if (handle == INVALID_HANDLE_VALUE)
    return OpenFailure(path);
  std::string reason;
  LARGE_INTEGER zero, end;
  zero.QuadPart = 0;
  if (GetFileType(handle) != FILE_TYPE_DISK)
    reason = "not a regular file";
  else if (!SetFilePointerEx(handle, zero, &end, FILE_END))
    reason = "cannot be measured: " + DescribeWindowsError(GetLastError());
  CloseHandle(handle);
  return reason;
}

std::optional<uint64_t> QueryFileSize(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  const BOOL found = WithWidePath(path, [&data](const wchar_t *wide) {
    return wide != nullptr && GetFileAttributesExW(wide, GetFileExInfoStandard, &data);
  });
  if (!found || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

PathKind LookAtPath(const std::string &path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return PathKind::Missing;
  return IsDirectory(attributes) ? PathKind::Directory : PathKind::Other;
}

// Windows offers no way to break off a read that waits on a pipe which works
// everywhere: wine ignores CancelSynchronousIo and CancelIoEx there. So the
// helper thread makes the read, into a buffer of its own, and the reading
// thread waits for it or for Ctrl-C, whichever comes first. A helper left
// waiting on Ctrl-C keeps its state alive and ends with the process.
struct Input::Relay {
  explicit Relay(HANDLE source) : source(source) {}

  HANDLE source;
  std::thread helper;
  // Guards what follows. A slim lock and a condition variable, not events:
  // under wine each event call is a round trip to the server, which cost a
  // pipe fed as fast as it is read half its speed.
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  bool requested = false;
  bool delivered = false;
  bool closing = false;
  // Written by the helper only between a request and its delivery.
  std::vector<uint8_t> buffer;
  DWORD got = 0;
  DWORD failure = 0; // 0 when the read succeeded
};

namespace {

// Ctrl-C is looked for this often while a relayed read waits.
constexpr DWORD RelayPollMilliseconds = 50;

class RelayLock {
public:
  explicit RelayLock(Input::Relay &relay) : relay(relay) { AcquireSRWLockExclusive(&relay.lock); }
  ~RelayLock() { ReleaseSRWLockExclusive(&relay.lock); }
  RelayLock(const RelayLock &) = delete;
  RelayLock &operator=(const RelayLock &) = delete;
  void Wait(DWORD milliseconds) { SleepConditionVariableSRW(&relay.changed, &relay.lock, milliseconds, 0); }
  void WakeAll() { WakeAllConditionVariable(&relay.changed); }

private:
  Input::Relay &relay;
};

// Reads whenever asked, with the lock released while the read waits.
void RelayReads(std::shared_ptr<Input::Relay> relay) {
  AcquireSRWLockExclusive(&relay->lock);
  for (;;) {
    while (!relay->requested && !relay->closing)
      SleepConditionVariableSRW(&relay->changed, &relay->lock, INFINITE, 0);
    if (relay->closing)
      break;
    relay->requested = false;
    ReleaseSRWLockExclusive(&relay->lock);
    DWORD got = 0;
    const DWORD failure =
        ReadFile(relay->source, relay->buffer.data(), static_cast<DWORD>(relay->buffer.size()), &got, nullptr)
            ? 0
            : GetLastError();
    AcquireSRWLockExclusive(&relay->lock);
    relay->got = got;
    relay->failure = failure;
    relay->delivered = true;
    WakeAllConditionVariable(&relay->changed);
  }
  ReleaseSRWLockExclusive(&relay->lock);
}

bool WaitsForData(HANDLE handle) {
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

} // namespace

Input::~Input() {
  if (relay && relay->helper.joinable()) {
    {
      RelayLock lock(*relay);
      relay->closing = true;
      lock.WakeAll();
    }
    relay->helper.join();
  }
  if (owned)
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void Input::GiveUp() {
  interrupted = true;
  error = "interrupted";
  relay->helper.detach();
  // The helper may still be reading from the handle; it is left open.
  owned = false;
}

Input::Delivery Input::ReadThroughRelay(uint8_t *buffer, size_t capacity) {
  relay->buffer.resize(capacity);
  if (!relay->helper.joinable())
    relay->helper = std::thread(RelayReads, relay);
  bool delivered;
  {
    RelayLock lock(*relay);
    relay->requested = true;
    relay->delivered = false;
    lock.WakeAll();
    while (!relay->delivered && !tool::Interrupted())
      lock.Wait(RelayPollMilliseconds);
    delivered = relay->delivered;
  }
  if (!delivered) {
    GiveUp();
    return {0, 0};
  }
  // The helper writes nothing more until the next request.
  std::memcpy(buffer, relay->buffer.data(), relay->got);
  return {relay->got, relay->failure};
}

bool Input::Open(const std::string &path) {
  HANDLE opened = path == "-" ? GetStdHandle(STD_INPUT_HANDLE) : OpenForReading(path);
  if (opened == nullptr || opened == INVALID_HANDLE_VALUE) {
    error = path == "-" ? Describe(EBADF) : OpenFailure(path);
    return false;
  }
  handle = reinterpret_cast<intptr_t>(opened);
  owned = path != "-";
  LARGE_INTEGER length;
  if (GetFileType(opened) == FILE_TYPE_DISK && GetFileSizeEx(opened, &length))
    size = static_cast<uint64_t>(length.QuadPart);
  if (WaitsForData(opened))
    relay = std::make_shared<Relay>(opened);
  return true;
}

size_t Input::Read(uint8_t *buffer, size_t capacity) {
  if (interrupted)
    return 0;
  Delivery delivery{0, 0};
  if (relay)
    delivery = ReadThroughRelay(buffer, capacity);
  else if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, static_cast<DWORD>(capacity), &delivery.got,
                     nullptr))
    delivery.failure = GetLastError();
  // A pipe whose writer has gone has simply ended.
  if (interrupted || delivery.failure == ERROR_BROKEN_PIPE || delivery.failure == ERROR_HANDLE_EOF)
    return 0;
  if (delivery.failure == 0)
    return delivery.got;
  error = tool::Interrupted() ? (interrupted = true, "interrupted") : DescribeWindowsError(delivery.failure);
  return 0;
}

void HoldClosedStandardStreams() {}

#else

std::string RefusalReason(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return Describe(errno);
  std::string reason;
  struct stat info;
  if (fstat(fd, &info) != 0)
    reason = Describe(errno);
  else if (S_ISDIR(info.st_mode))
    reason = Describe(EISDIR);
  else if (!S_ISREG(info.st_mode))
    reason = "not a regular file";
  else if (lseek(fd, 0, SEEK_END) < 0)
    reason = "cannot be measured: " + Describe(errno);
  close(fd);
  return reason;
}

std::optional<uint64_t> QueryFileSize(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

PathKind LookAtPath(const std::string &path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return PathKind::Missing;
  return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
}

Input::~Input() {
  if (owned)
    close(static_cast<int>(handle));
}

bool Input::Open(const std::string &path) {
  if (path == "-") {
    handle = STDIN_FILENO;
  } else {
    // A FIFO's open waits for a writer; Ctrl-C ends that wait.
    int fd;
    while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
      if (tool::Interrupted()) {
        interrupted = true;
        error = "interrupted";
        return false;
      }
    }
    if (fd < 0) {
      error = Describe(errno);
      return false;
    }
    handle = fd;
    owned = true;
  }
  struct stat info;
  if (fstat(static_cast<int>(handle), &info) == 0 && S_ISREG(info.st_mode))
    size = static_cast<uint64_t>(info.st_size);
  return true;
}

size_t Input::Read(uint8_t *buffer, size_t capacity) {
  for (;;) {
    if (tool::Interrupted()) {
      interrupted = true;
      error = "interrupted";
      return 0;
    }
    const ssize_t got = read(static_cast<int>(handle), buffer, capacity);
    if (got >= 0)
      return static_cast<size_t>(got);
    if (errno != EINTR) {
      error = Describe(errno);
      return 0;
    }
  }
}

// The stand-in is /dev/null opened the wrong way round: reads from a
// write-only descriptor and writes to a read-only one fail with EBADF, just
// as on a closed descriptor.
void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    const int standIn = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (standIn >= 0 && standIn != fd) {
      dup2(standIn, fd);
      close(standIn);
    }
  }
}

#endif

namespace {

bool SameIdentity(const platform::FileIdentity &one, const platform::FileIdentity &other) {
  return one.volume == other.volume && one.file == other.file;
}

} // namespace

bool SameFile(const std::string &source, const std::string &destination) {
  platform::Entry from, to, target;
  if (!platform::QueryEntry(source.c_str(), false, &from) ||
      !platform::QueryEntry(destination.c_str(), false, &to))
    return false;
  if (SameIdentity(from.identity, to.identity))
    return true;
  return platform::QueryEntry(source.c_str(), true, &target) && SameIdentity(target.identity, to.identity);
}

} // namespace tamvorn::tool
