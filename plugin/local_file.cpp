/*
 * Joins the size query's high and low halves into one 64-bit value.
 */
#include "local_file.h"

namespace dolmen {

uint64_t GetFileSize64(HANDLE file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  return (uint64_t(high) << 32) | low;
}

}  // namespace dolmen
