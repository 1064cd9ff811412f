#ifndef TAMVORN_POSIX_OPEN_REGULAR_H
#define TAMVORN_POSIX_OPEN_REGULAR_H

namespace tamvorn::platform {

// Opens a regular file for reading and returns its descriptor, or -1. Never
// blocks on a FIFO or device; waits, as any reader does, while a lease on
// the file is being broken.
int OpenRegularFileForReading(const char *path);

// 0 for a regular file's mode; for any other, the code it is refused with.
int RefusalOfType(unsigned mode);

} // namespace tamvorn::platform

#endif
