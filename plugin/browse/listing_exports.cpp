// The listing exports: FsFindFirstW opens a listing (the root, a folder of a connection, or
// the meta view) and gives its first record with a handle; FsFindNextW gives one record per
// call; FsFindClose ends it. Every export catches everything.
#include <cstring>
#include <exception>
#include <memory>

#include "base/paths.h"
#include "browse/find_handles.h"
#include "browse/find_record.h"
#include "browse/fnc_connections.h"
#include "browse/fnc_meta.h"
#include "browse/password_prompt.h"
#include "frame/msgbox.h"
#include "frame/pool.h"
#include "frame/remote_name.h"
#include "frame/state.h"
#include "frame/wfx_api.h"

using namespace dolmen;

namespace {

constexpr int32_t kPasswordNeeded = 36;
constexpr int32_t kPasswordIncorrect = 37;

HANDLE GiveHandle(std::shared_ptr<TFnc> fnc) {
  HANDLE h = AddFindHandle(std::move(fnc));
  SetLastError(0);
  return h;
}

HANDLE FindFirstAtRoot(WIN32_FIND_DATAW& fd) {
  auto fnc = std::make_shared<TFncConnections>(ConnIniPath());
  if (fnc->GetNext(fd) != 0) return INVALID_HANDLE_VALUE;
  return GiveHandle(std::move(fnc));
}

// A folder of a connection: lists it (asking for the password as long as the master wants
// one and the user answers) and gives "." with the handle, also when the listing failed
// (after its error box).
HANDLE FindFirstInConnection(const std::u16string& connName, char16_t* path,
                             WIN32_FIND_DATAW& fd) {
  mfs::PathNormalize(path);
  for (;;) {
    mfs::TMfsClient* session = GetClient(connName);
    if (!session) {
      ShowCantConnect();
      return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<TMfsClient4TcFnc> fnc =
        session->Meta() ? std::make_shared<TMfsClient4TcFncMeta>(session)
                        : std::make_shared<TMfsClient4TcFnc>(session);
    fnc->GetDirList(path);
    const int32_t result = fnc->MfsResult();
    if (result == kPasswordNeeded || result == kPasswordIncorrect) {
      fnc.reset();
      if (!PromptPassword(*session, connName)) return INVALID_HANDLE_VALUE;
      continue;
    }
    if (result != 0) ShowMfsError(result);
    DotRecord(fd);
    return GiveHandle(std::move(fnc));
  }
}

void ShowException(const std::exception& e) {
  const std::u16string text = mfs::Utf8ToUtf16(e.what());
  ShowError(text.c_str());
}

}  // namespace

extern "C" {

HANDLE WINAPI FsFindFirst(char*, WIN32_FIND_DATAA*) {
  SetLastError(kFsNoMoreFiles);
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FsFindNext(HANDLE, WIN32_FIND_DATAA*) {
  SetLastError(kFsNoMoreFiles);
  return kFsFalse;
}

HANDLE WINAPI FsFindFirstW(WCHAR* path, WIN32_FIND_DATAW* findData) {
  try {
    SetLastError(kFsNoMoreFiles);
    if (!findData) return INVALID_HANDLE_VALUE;
    char16_t connName[kConnNameChars] = {};
    char16_t inPath[kPathChars] = {};
    if (SplitHostNameOrBox(AsU16(path), connName, inPath) != NameSplit::kOk)
      return INVALID_HANDLE_VALUE;
    if (connName[0] == 0) return FindFirstAtRoot(*findData);
    return FindFirstInConnection(connName, inPath, *findData);
  } catch (const std::exception& e) {
    try {
      ShowException(e);
    } catch (...) {
    }
  } catch (...) {
  }
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FsFindNextW(HANDLE handle, WIN32_FIND_DATAW* findData) {
  try {
    std::shared_ptr<TFnc> fnc = FindHandle(handle);
    if (fnc && findData) {
      const int32_t r = fnc->GetNext(*findData);
      if (r == 0) return kFsTrue;
      // The rest of the listing could not be read: the folder is not shown as complete.
      if (r != -1) ShowMfsError(r);
    }
  } catch (...) {
  }
  SetLastError(kFsNoMoreFiles);
  return kFsFalse;
}

int WINAPI FsFindClose(HANDLE handle) {
  try {
    CloseFindHandle(handle);
  } catch (...) {
  }
  return 0;
}

}  // extern "C"
