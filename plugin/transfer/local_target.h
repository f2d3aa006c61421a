// The local file a download writes. A file that replaces an existing one is written under a
// temporary name in the same folder and moved over the old one only when complete; until
// Keep succeeds, the destructor deletes what was created and the old file stays as it was.
// An old file that a plain create over it would be refused for (read-only, hidden or system,
// or held open by another program) is refused before anything is written.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/mfs_const.h"

namespace dolmen {

// An existing file (a folder does not count; a link counts when its target exists).
bool LocalFileExists(const wchar_t* name);

// True when the folder of `name` has room for `length` bytes, or when its free space cannot
// be learnt. Otherwise the local no-space box has been shown.
bool LocalSpaceAllows(const wchar_t* name, uint64_t length);

class LocalTarget {
 public:
  explicit LocalTarget(std::wstring name) : FName(std::move(name)) {}
  ~LocalTarget();
  LocalTarget(const LocalTarget&) = delete;
  LocalTarget& operator=(const LocalTarget&) = delete;

  // Creates the file to write (truncating nothing the user has): false on failure, and when
  // an old file may not be replaced.
  bool Create(bool replacing);
  // True when all n bytes were written.
  bool Write(const uint8_t* buff, uint32_t n);
  // Gives the file the remote times, closes it and puts it in place: false on failure.
  bool Keep(const mfs::TUnixAttrs& times);

 private:
  void CloseHandleOnce();
  std::wstring FName;
  std::wstring FWritten;  // the name the data goes to: FName or a temporary beside it
  HANDLE FHandle = INVALID_HANDLE_VALUE;
  bool FKept = false;
};

}  // namespace dolmen
