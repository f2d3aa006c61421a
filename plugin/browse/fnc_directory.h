// The listing of one folder of a connection: resolved and fetched in one request on the
// connection's session, kept, and handed out one entry per GetNext.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "browse/find_enum.h"
#include "session/mfs_client.h"

namespace dolmen {

class TMfsClient4TcFnc : public TFnc {
 public:
  // The session is borrowed from the pool (may be nullptr: nothing is listed).
  explicit TMfsClient4TcFnc(mfs::TMfsClient* client);
  // path: slash-separated, relative to the connection's mounted folder. A path that does not
  // resolve, or names no folder, lists nothing and is no error.
  virtual void GetDirList(const std::u16string& path);
  int32_t GetNext(WIN32_FIND_DATAW& fd) override;
  // 0, or what failed: the registration's result (26, 36, 37, ...), the listing's status,
  // 28 when the master was lost twice.
  int32_t MfsResult() const { return FMfsResult; }

 protected:
  // Connects and runs one listing request. When the request left the session disconnected
  // (the master restarted, or dropped a session it thought idle), it registers again and
  // retries once, so a lost connection is not shown as an empty folder.
  void ListWithReconnect(const std::function<int32_t()>& request);
  // After the decoder's answer r: the end (-1) and a malformed rest (its status) end the
  // listing for good.
  int32_t Finish(int32_t r) {
    FEnded = true;
    return r;
  }

  mfs::TMfsClient* FMfsClient;
  int32_t FMfsResult = 0;
  mfs::TMfsPkt FMfsPkt;
  const uint8_t* FMfsBuff = nullptr;  // cursor in FMfsPkt's answer
  uint32_t FMfsLeng = 0;
  bool FEnded = false;
};

}  // namespace dolmen
