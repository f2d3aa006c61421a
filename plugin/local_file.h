// Helpers on local files of the file manager's side.
#pragma once

#include <windows.h>

#include <cstdint>

namespace dolmen {

// Size of an open local file: high 32 bits from the query's second result, low 32 bits from
// its return value. No failure is reported.
uint64_t GetFileSize64(HANDLE file);

}  // namespace dolmen
