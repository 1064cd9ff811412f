#include "rename.h"

namespace tamvorn {

// Not built yet: every move reports failure, and nothing is touched.
TamvornBool MoveFileTo(const char *, const char *, TamvornBool) { return 0; }

} // namespace tamvorn
