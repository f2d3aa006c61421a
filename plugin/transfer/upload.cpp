// FsPutFileW: one local file into a cluster. One pass of named steps: check the target,
// open the local file, check space, create the remote file, stream, finish, clean up.
// The file is written under a temporary name and takes its own only once it is whole and
// committed; one that does not end complete is removed again.
#include <windows.h>

#include "frame/msgbox.h"
#include "frame/pool.h"
#include "frame/remote_name.h"
#include "frame/wfx_api.h"
#include "transfer/copy_rules.h"
#include "transfer/fault_progress.h"
#include "transfer/local_file.h"
#include "transfer/remote_stream.h"
#include "transfer/remote_target.h"

namespace dolmen {
namespace {

// The local file, open for reading (others may read, not write) until the end of the call.
class LocalSource {
 public:
  explicit LocalSource(const wchar_t* name)
      : FHandle(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~LocalSource() { Close(); }
  LocalSource(const LocalSource&) = delete;
  LocalSource& operator=(const LocalSource&) = delete;
  bool ok() const { return FHandle != INVALID_HANDLE_VALUE; }
  void Close() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
  }
  bool Length(uint64_t& length) const { return GetFileSize64(FHandle, length); }
  struct FileTimes {
    FILETIME created{}, accessed{}, written{};
  };
  FileTimes Times() const {
    FileTimes t;
    if (!GetFileTime(FHandle, &t.created, &t.accessed, &t.written)) t = FileTimes();
    return t;
  }
  // All n bytes from position pos; the upload's streams call it at once for their regions
  // (a read at an offset leaves nothing shared to guard).
  bool ReadAt(uint64_t pos, uint8_t* buff, uint32_t n) {
    while (n > 0) {
      OVERLAPPED at = {};
      at.Offset = DWORD(pos);
      at.OffsetHigh = DWORD(pos >> 32);
      DWORD got = 0;
      if (!ReadFile(FHandle, buff, n, &got, &at) || got == 0 || got > n) return false;
      pos += got;
      buff += got;
      n -= got;
    }
    return true;
  }

 private:
  HANDLE FHandle;
};

int32_t UnixTime(const FILETIME& ft) {
  mfs::TFileTime t;
  t.dwLowDateTime = ft.dwLowDateTime;
  t.dwHighDateTime = ft.dwHighDateTime;
  return int32_t(mfs::FileTimeToUnixTime(t));
}

// The local times, the session's owner, group and mode for new files.
void SetUploadedAttrs(mfs::TMfsClient& session, uint32_t inode, mfs::TUnixAttrs attrs,
                      const LocalSource::FileTimes& times) {
  attrs.attr_ctime = UnixTime(times.created);
  attrs.attr_mtime = UnixTime(times.written);
  attrs.attr_atime = UnixTime(times.accessed);
  attrs.attr_uid = session.UID();
  attrs.attr_gid = session.GID();
  attrs.attr_mode = uint16_t(session.FMode());
  session.SetAttr(inode, 0, 0x6E, 0, attrs);
}

int Upload(const wchar_t* localName, const wchar_t* remoteName, int copyFlags) {
  if (copyFlags & kFsCopyFlagResume) return kFsFileNotSupported;
  TransferName name;
  if (!SplitTransferName(AsU16(remoteName), name)) return kFsFileNotSupported;
  mfs::TMfsClient* session = GetClient(name.conn);
  if (session == nullptr) return kFsFileWriteError;
  if (session->Meta() != 0) return kFsFileNotSupported;
  if (!NewNameFitsOrBox(name.path)) return kFsFileWriteError;
  // A wait for a lost master reports the last percent and sees an abort.
  FaultProgress waiting(AsU16(localName), AsU16(remoteName));
  // A request of this thread whose answer is slow in coming (a master frozen, say) reports
  // the last percent meanwhile and ends on an abort.
  const std::function<bool()> reportWhileWaiting = waiting.Stopping();
  const mfs::TExchangeWaitHook hook(reportWhileWaiting);
  if (ConnectWaiting(*session, waiting) != 0) {
    if (waiting.Aborted()) return kFsFileUserAbort;
    ShowCantConnect();
    return kFsFileWriteError;
  }

  // Target: the folder follows links, the last name is taken as it is; the space figures
  // and the file under its temporary name come in the same round trip as the name (a copy
  // refused below removes that file again).
  RemoteTarget target;
  RemoteSpace space = RecentRemoteSpace(*session);
  // The local file is opened first so that a missing one makes nothing remote; its
  // failure is reported in turn below.
  LocalSource local(localName);
  NewRemoteFile file(*session);
  if (!ResolveTarget(*session, name.path, target, [&](uint32_t dir) {
        AskRemoteSpace(*session, dir, space);
        if (local.ok()) file.CreateAlongside(dir);
      }, waiting.Stopping()))
    return waiting.Aborted() ? kFsFileUserAbort : kFsFileNotSupported;
  const bool overwrite = (copyFlags & kFsCopyFlagOverwrite) != 0;
  bool replace = false;
  if (target.exists) {
    if (!overwrite) return kFsFileExists;
    if (target.attrs.attr_type != 'f' && target.attrs.attr_type != 'l')
      return kFsFileNotSupported;
    replace = true;
  }

  if (!local.ok()) {
    ShowCantOpenSource();
    return kFsFileReadError;
  }
  uint64_t length = 0;
  if (!local.Length(length)) {
    ShowCantOpenSource();
    return kFsFileReadError;
  }
  // Taken before the data is read, which may set the access time.
  const LocalSource::FileTimes times = local.Times();
  SettleRemoteSpace(*session, target.dir, space, waiting.Stopping());
  if (waiting.Aborted()) return kFsFileUserAbort;
  if (!RemoteSpaceAllows(space, length)) return kFsFileWriteError;

  file.Target(target.name, replace, overwrite);
  if (!file.CreateOpened(waiting.Stopping()))
    return waiting.Aborted() ? kFsFileUserAbort : kFsFileWriteError;
  const StreamProgress progress{AsU16(localName), AsU16(remoteName), true, false};
  int result = StreamToNewFile(
      *session, file, length,
      [&](uint32_t, uint64_t pos, uint8_t* buff, uint32_t n) { return local.ReadAt(pos, buff, n); },
      progress, waiting.Stopping());
  file.Release();
  if (result != kFsFileOk) return result;

  local.Close();
  // The attributes go with the naming, in one round trip.
  waiting.Percent(100);
  const int32_t named = file.Commit(
      [&] { SetUploadedAttrs(*session, file.inode(), file.attrs(), times); }, waiting.Stopping());
  // Named, the copy is done: an abort while its temporary name went changes nothing.
  if (waiting.Aborted() && named != 0) return kFsFileUserAbort;
  // A name taken meanwhile, not to be replaced: as one taken before the upload began (a
  // folder there, with overwrite, as a folder found there at once).
  if (named == kMfsFileExists) return overwrite ? kFsFileNotSupported : kFsFileExists;
  if (named != 0) return NamingFailed(named);
  if (copyFlags & kFsCopyFlagMove) DeleteFileW(localName);
  return kFsFileOk;
}

}  // namespace
}  // namespace dolmen

extern "C" int WINAPI FsPutFileW(WCHAR* localName, WCHAR* remoteName, int copyFlags) {
  try {
    return dolmen::Upload(localName, remoteName, copyFlags);
  } catch (...) {
    return kFsFileWriteError;
  }
}
