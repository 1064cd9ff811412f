#ifndef TAMVORN_RENAME_H
#define TAMVORN_RENAME_H

#include "tamvorn.h"

namespace tamvorn {

// The whole of RenameFile: 1 exactly when the move succeeded.
TamvornBool MoveFileTo(const char *sourcePath, const char *destinationPath, TamvornBool overwrite);

} // namespace tamvorn

#endif
