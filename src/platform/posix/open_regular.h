#ifndef TAMVORN_POSIX_OPEN_REGULAR_H
#define TAMVORN_POSIX_OPEN_REGULAR_H

namespace tamvorn::platform {

// Opens a regular file for reading and returns its descriptor, or -1. Never
// blocks on a FIFO or device; waits, as any reader does, while a lease on
// the file is being broken.
int OpenRegularFileForReading(const char *path);

// The same open, without the check of the file's type that follows a
// non-blocking open which succeeds at once: for measuring a file that is
// then opened again with OpenRegularFileForReading before anything is read.
int OpenFileWithoutBlocking(const char *path);

} // namespace tamvorn::platform

#endif
