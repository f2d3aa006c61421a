// The exports that set the plug-in up. Every export catches everything: no exception may
// reach the host.
#include <cstddef>
#include <cstring>

#include "frame/fault_wait_setting.h"
#include "frame/state.h"
#include "frame/wfx_api.h"

using namespace dolmen;

extern "C" {

int WINAPI FsInit(int pluginNr, TProgressProc progress, TLogProc log, TRequestProc request) {
  try {
    SetAnsiCallbacks(pluginNr, progress, log, request);
    EnsureNetStarted();
    ApplyFaultWaitSetting();
  } catch (...) {
  }
  return 0;
}

int WINAPI FsInitW(int pluginNr, TProgressProcW progress, TLogProcW log,
                   TRequestProcW request) {
  try {
    SetUnicodeCallbacks(pluginNr, progress, log, request);
    EnsureNetStarted();
    ApplyFaultWaitSetting();
  } catch (...) {
  }
  return 0;
}

void WINAPI FsGetDefRootName(char* defRootName, int maxLen) {
  static const char kRoot[] = "MooseFS";
  if (!defRootName || maxLen <= 0) return;
  size_t n = sizeof kRoot - 1;
  if (size_t(maxLen) - 1 < n) n = size_t(maxLen) - 1;
  std::memcpy(defRootName, kRoot, n);
  defRootName[n] = '\0';
}

void WINAPI FsSetDefaultParams(TFsDefaultParams* dps) {
  try {
    if (!dps) return;
    // Never read past the record: a host that gives a shorter size gets its shorter name,
    // and one whose record ends before the name gives none. No size at all (0 or less) is
    // taken as the whole record.
    const size_t nameAt = offsetof(TFsDefaultParams, defaultIniName);
    size_t maxBytes = sizeof dps->defaultIniName;
    if (dps->size > 0 && size_t(dps->size) <= nameAt)
      maxBytes = 0;
    else if (dps->size > 0 && size_t(dps->size) - nameAt < maxBytes)
      maxBytes = size_t(dps->size) - nameAt;
    SetConnIniPathFromDefaultIni(dps->defaultIniName, maxBytes);
  } catch (...) {
  }
}

}  // extern "C"
