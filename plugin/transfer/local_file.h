// Helpers on local files of the file manager's side.
#pragma once

#include <windows.h>

#include <cstdint>

namespace dolmen {

// Size of an open local file; false (size 0) when the system cannot tell it, which must never
// pass for a size (the old query's failure value read as almost 4 GiB).
bool GetFileSize64(HANDLE file, uint64_t& size);

}  // namespace dolmen
