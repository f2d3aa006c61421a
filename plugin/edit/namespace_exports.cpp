// The exports that change the name space and act on entries: make and remove folders, delete,
// execute ("open", "properties") and the custom icon. At the root they manage the connections
// of moosefs.ini. Every export catches everything: no exception may reach the host.
#include <string>

#include "connections/connection_entries.h"
#include "edit/entry_ops.h"
#include "edit/execute_verbs.h"
#include "frame/state.h"
#include "frame/wfx_api.h"

using namespace dolmen;

namespace {

BOOL FsBool(bool b) { return b ? kFsTrue : kFsFalse; }

bool VerbIs(const wchar_t* verb, const wchar_t* name) {
  return verb && std::wstring(verb) == name;  // case-sensitive, unit by unit
}

// Writes text over the host's remote-name buffer (kHostNameChars units).
void SetRemoteName(wchar_t* remoteName, const wchar_t* text) {
  lstrcpynW(remoteName, text, int(kHostNameChars));
}

int ExecuteOnConnectionEntry(HWND mainWin, wchar_t* remoteName, const wchar_t* verb,
                             const EntryTarget& t) {
  if (VerbIs(verb, L"open")) {
    const std::u16string top = u"\\" + t.connName;
    if (top.size() + 1 > kHostNameChars) return kFsExecError;
    SetRemoteName(remoteName, reinterpret_cast<const wchar_t*>(top.c_str()));
    return kFsExecSymlink;
  }
  if (VerbIs(verb, L"properties")) EditConnectionSection(mainWin, t.connName);
  return kFsExecOk;
}

}  // namespace

extern "C" {

BOOL WINAPI FsMkDirW(WCHAR* path) {
  try {
    EntryTarget t;
    if (SplitEntry(path, t) != NameSplit::kOk) return kFsFalse;
    // A folder made at the root defines a connection of that name.
    if (t.rawPath.empty() && !t.connName.empty()) {
      EditConnectionSection(GetActiveWindow(), t.connName);
      return kFsTrue;
    }
    if (!NormaliseEntry(t)) return kFsFalse;
    EnsureNetStarted();
    return FsBool(MakeFolder(t));
  } catch (...) {
    return kFsFalse;
  }
}

BOOL WINAPI FsRemoveDirW(WCHAR* remoteName) {
  try {
    EntryTarget t;
    if (SplitEntry(remoteName, t) != NameSplit::kOk || !NormaliseEntry(t)) return kFsFalse;
    EnsureNetStarted();
    return FsBool(RemoveFolder(t));
  } catch (...) {
    return kFsFalse;
  }
}

BOOL WINAPI FsDeleteFileW(WCHAR* remoteName) {
  try {
    EntryTarget t;
    if (SplitEntry(remoteName, t) != NameSplit::kOk) return kFsFalse;
    if (IsConnectionEntry(t.connName, t.rawPath)) return DeleteConnectionSection(t.connName);
    if (!NormaliseEntry(t)) return kFsFalse;
    EnsureNetStarted();
    return FsBool(DeleteEntry(t));
  } catch (...) {
    return kFsFalse;
  }
}

int WINAPI FsExecuteFileW(HWND mainWin, WCHAR* remoteName, WCHAR* verb) {
  try {
    EntryTarget t;
    const NameSplit split = SplitEntry(remoteName, t);
    if (split != NameSplit::kOk) return split == NameSplit::kRefused ? kFsExecError : kFsExecOk;
    if (IsConnectionEntry(t.connName, t.rawPath))
      return ExecuteOnConnectionEntry(mainWin, remoteName, verb, t);
    if (!NormaliseEntry(t)) return kFsExecError;
    EnsureNetStarted();
    if (VerbIs(verb, L"open")) return OpenEntry(remoteName, t);
    if (VerbIs(verb, L"properties")) return ShowEntryProperties(mainWin, t);
    return kFsExecError;
  } catch (...) {
    return kFsExecError;
  }
}

int WINAPI FsExtractCustomIconW(WCHAR* remoteName, int extractFlags, HICON* theIcon) {
  try {
    // Only connection entries have an icon of their own; asking refuses nothing.
    EntryTarget t;
    if (!SplitRemoteName(AsU16(remoteName), t.connName, t.rawPath) ||
        !IsConnectionEntry(t.connName, t.rawPath))
      return kFsIconUseDefault;
    HICON icon = ConnectionIcon((extractFlags & kFsIconExtractSmall) != 0);
    if (!icon || !theIcon) return kFsIconUseDefault;
    *theIcon = icon;
    SetRemoteName(remoteName, kConnectionIconName);
    return kFsIconExtracted;
  } catch (...) {
    return kFsIconUseDefault;
  }
}

}  // extern "C"
