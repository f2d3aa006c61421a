// Entry point of the plug-in DLL. Under the loader lock only work that needs no other DLL
// and no socket: the digest self-tests, the state and the keep-alive timer. Sockets start at
// the first export that may need them.
#include <windows.h>

#include "base/selftest.h"
#include "frame/state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  try {
    switch (reason) {
      case DLL_PROCESS_ATTACH:
        // A build whose digests are wrong would talk nonsense to every master: refuse to load.
        mfs::MfsLibrarySelfTest();
        dolmen::SetModuleInstance(instance);
        dolmen::UnitStart();
        break;
      case DLL_PROCESS_DETACH:
        // reserved is non-null when the whole process is ending.
        dolmen::UnitStop(reserved != nullptr);
        break;
      default:
        break;
    }
  } catch (...) {
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
  }
  return TRUE;
}
