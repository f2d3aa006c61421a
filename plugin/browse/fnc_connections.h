// The plug-in's root: one entry per section of moosefs.ini in file order, or the two hint
// entries when there is none.
#pragma once

#include <string>
#include <vector>

#include "browse/find_enum.h"

namespace dolmen {

class TFncConnections : public TFnc {
 public:
  explicit TFncConnections(const std::u16string& iniPath);
  int32_t GetNext(WIN32_FIND_DATAW& fd) override;

 private:
  std::vector<std::u16string> FList;
  size_t FIndx = 0;
};

}  // namespace dolmen
