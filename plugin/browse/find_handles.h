// The find handles given to the host: the set of live enumerators. A handle the host passes
// back is used only when it is in the set, so an unknown, closed or doubly closed handle
// ends a listing instead of touching freed memory.
#pragma once

#include <windows.h>

#include <memory>

#include "browse/find_enum.h"

namespace dolmen {

// Adds the enumerator to the set; its address is the handle.
HANDLE AddFindHandle(std::shared_ptr<TFnc> fnc);
// The enumerator of a live handle (kept alive while the caller holds it), or nullptr.
std::shared_ptr<TFnc> FindHandle(HANDLE h);
// Takes the handle out of the set; the enumerator goes when its last user lets it go.
// False for a handle that was not live.
bool CloseFindHandle(HANDLE h);

}  // namespace dolmen
