// The meta view of a connection whose section sets "meta": its root holds the reserved and
// the trash folder; the trash lists its entries and then the undelete folder. An entry is
// named by its inode in eight hexadecimal digits, '|' and the master's name, so purge and
// undelete can find the inode again.
#pragma once

#include <string>
#include <vector>

#include "browse/fnc_directory.h"

namespace dolmen {

// Writes the nine units "XXXXXXXX|" (inode in upper-case hex, leading zeros kept) at the
// start of name; no terminator.
void PutHexInodePrefix(uint32_t inode, wchar_t* name);
constexpr size_t kHexInodePrefixUnits = 9;

class TMfsClient4TcFncMeta : public TMfsClient4TcFnc {
 public:
  // The folder names are taken in the language of this moment.
  explicit TMfsClient4TcFncMeta(mfs::TMfsClient* client);
  void GetDirList(const std::u16string& path) override;
  int32_t GetNext(WIN32_FIND_DATAW& fd) override;

 private:
  std::u16string r_path, t_path;
  std::u16string FMfsPath;  // the listed folder, compared unit by unit
  bool FListed = false;     // the session answered, FMfsPath is valid
  std::vector<std::u16string> FList;
  size_t FIndx = 0;
};

}  // namespace dolmen
