// The exports that change the name space (not built yet: deleting is refused so far).
#include "wfx_api.h"

extern "C" {

BOOL WINAPI FsDeleteFileW(WCHAR*) { return kFsFalse; }

}  // extern "C"
