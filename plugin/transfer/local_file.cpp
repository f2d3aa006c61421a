/*
 * Reads an open file's 64-bit size and refuses a failure or a negative result.
 */
#include "transfer/local_file.h"

namespace dolmen {

bool GetFileSize64(HANDLE file, uint64_t& size) {
  size = 0;
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s) || s.QuadPart < 0) return false;
  size = uint64_t(s.QuadPart);
  return true;
}

}  // namespace dolmen
