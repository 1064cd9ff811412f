// The two C exports. They only forward: the work lives in verify.cpp and
// rename.cpp, which the tests also link directly.
#include "rename.h"
#include "tamvorn.h"
#include "verify.h"

extern "C" {

TAMVORN_API TamvornBool TAMVORN_CDECL CheckCRC(const char *path, uint32_t expectedCRC,
                                               ProgressCallback progress) {
  return tamvorn::VerifyFile(path, expectedCRC, progress);
}

TAMVORN_API TamvornBool TAMVORN_CDECL RenameFile(const char *sourcePath, const char *destinationPath,
                                                 TamvornBool overwrite) {
  return tamvorn::MoveFileTo(sourcePath, destinationPath, overwrite);
}

} // extern "C"
