#include "browse/find_handles.h"

#include <map>
#include <mutex>

namespace dolmen {

namespace {

std::mutex gLock;
// Handles the host never closed go with the module; an enumerator touches no session when
// it is freed.
std::map<HANDLE, std::shared_ptr<TFnc>>& Live() {
  static std::map<HANDLE, std::shared_ptr<TFnc>> live;
  return live;
}

}  // namespace

HANDLE AddFindHandle(std::shared_ptr<TFnc> fnc) {
  HANDLE h = reinterpret_cast<HANDLE>(fnc.get());
  std::lock_guard<std::mutex> lock(gLock);
  Live()[h] = std::move(fnc);
  return h;
}

std::shared_ptr<TFnc> FindHandle(HANDLE h) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = Live().find(h);
  return it == Live().end() ? nullptr : it->second;
}

bool CloseFindHandle(HANDLE h) {
  std::shared_ptr<TFnc> gone;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = Live().find(h);
    if (it == Live().end()) return false;
    gone = std::move(it->second);
    Live().erase(it);
  }
  return true;  // freed here, outside the lock, unless a FsFindNextW still holds it
}

}  // namespace dolmen
