#include "browse/fnc_connections.h"

#include <cstring>

#include "browse/find_record.h"
#include "connections/conn_store.h"
#include "frame/language.h"

namespace dolmen {

namespace {

constexpr DWORD kAttrConnection = 0x400;  // the host shows it as a link it can enter

}  // namespace

TFncConnections::TFncConnections(const std::u16string& iniPath) : FList(IniSectionNames(iniPath)) {
  if (!FList.empty()) return;
  if (IsPolish()) {
    FList = {u"F7 - utw\u00f3rz po\u0142\u0105czenie", u"F8 - skasuj po\u0142\u0105czenie"};
  } else {
    FList = {u"F7 - new connection", u"F8 - del connection"};
  }
}

int32_t TFncConnections::GetNext(WIN32_FIND_DATAW& fd) {
  std::memset(&fd, 0, sizeof fd);
  // A name too long for the record is skipped: a cut name would be another connection. So
  // is one the host would take for a connection and a folder in it.
  while (FIndx < FList.size()) {
    const std::u16string& name = FList[FIndx++];
    if (IsListableName(name) && PutFindName(fd, 0, name)) {
      fd.dwFileAttributes = kAttrConnection;
      return 0;
    }
  }
  return -1;
}

}  // namespace dolmen
