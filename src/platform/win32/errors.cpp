#include <windows.h>

#include "platform/platform.h"

namespace tamvorn::platform {

ErrorCode LastSystemError() { return GetLastError(); }

void LeaveThreadError(ErrorCode code) { SetLastError(code); }

ErrorCode CodeFor(Verdict verdict) {
  switch (verdict) {
  case Verdict::Done:
    return ERROR_SUCCESS;
  case Verdict::CRCDiffers:
    return ERROR_CRC;
  case Verdict::Cancelled:
    return ERROR_CANCELLED;
  case Verdict::InvalidArgument:
    return ERROR_INVALID_PARAMETER;
  case Verdict::DestinationExists:
  case Verdict::DestinationIsDirectory:
  case Verdict::SameFile:
    return ERROR_ALREADY_EXISTS;
  case Verdict::NotMovableAcross:
    return ERROR_NOT_SAME_DEVICE;
  case Verdict::OutOfMemory:
    return ERROR_NOT_ENOUGH_MEMORY;
  case Verdict::Unexplained:
    return ERROR_GEN_FAILURE;
  }
  return ERROR_INVALID_PARAMETER;
}

} // namespace tamvorn::platform
