/*
 * Keeps the thread's error in errno, where a code read before clean-up can be put back after it,
 * and turns verdicts into such codes.
 */
#include <errno.h>

#include "platform/platform.h"

namespace tamvorn::platform {

ErrorCode LastSystemError() { return static_cast<ErrorCode>(errno); }

void LeaveThreadError(ErrorCode code) { errno = static_cast<int>(code); }

ErrorCode CodeFor(Verdict verdict) {
  switch (verdict) {
  case Verdict::Done:
    return 0;
  case Verdict::CRCDiffers:
    return EBADMSG;
  case Verdict::Cancelled:
    return ECANCELED;
  case Verdict::InvalidArgument:
    return EINVAL;
  // Both answer EEXIST, so errno alone does not tell them apart.
  case Verdict::DestinationExists:
  case Verdict::SameFile:
    return EEXIST;
  case Verdict::DestinationIsDirectory:
    return EISDIR;
  case Verdict::NotMovableAcross:
    return EXDEV;
  case Verdict::OutOfMemory:
    return ENOMEM;
  case Verdict::Unexplained:
    return EIO;
  }
  // Reached only by a value outside the enumeration, since every enumerator returns above.
  return EINVAL;
}

} // namespace tamvorn::platform
