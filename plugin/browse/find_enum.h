// The enumerator behind a find handle: each GetNext gives one record of a listing.
#pragma once

#include <windows.h>

#include <cstdint>

namespace dolmen {

class TFnc {
 public:
  virtual ~TFnc() = default;
  // Zeroes fd and fills it with the next record: 0. At the end: -1, fd left empty. A listing
  // that cannot go on (its rest is malformed) answers the MooseFS status to report once,
  // and then ends.
  virtual int32_t GetNext(WIN32_FIND_DATAW& fd) = 0;
};

}  // namespace dolmen
