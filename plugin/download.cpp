// FsGetFileW: one remote file to a local file. Its own chunk loop: for each chunk the master
// names the servers, blocks are read over one socket of our own (kept while the server stays
// the same), a failing server hands over to the next at the same offset, holes are written
// as zeros. One pass of named steps: check, open, create, copy chunks with progress, finish.
#include <windows.h>

#include <cstring>
#include <vector>

#include "chunkserver_io.h"
#include "copy_rules.h"
#include "local_target.h"
#include "msgbox.h"
#include "pool.h"
#include "remote_name.h"
#include "remote_target.h"
#include "tcp.h"
#include "wfx_api.h"

namespace dolmen {
namespace {

// Receive buffer of the chunk-server socket: room for several 1 MiB answers, so the server
// keeps sending while we write locally. With one block's worth (64 KiB) the server stalls
// after every block and, measured under Wine, a warm 1 GiB download ran at 45 MB/s instead
// of 103 MB/s.
constexpr int kRecvBufBytes = 4 << 20;

class ChunkDownload {
 public:
  ChunkDownload(mfs::TMfsClient& session, uint32_t inode, uint64_t length, LocalTarget& local,
                const char16_t* remoteName, const char16_t* localName)
      : FSession(session), FInode(inode), FLength(length), FRemaining(length), FLocal(local),
        FRemoteName(remoteName), FLocalName(localName),
        FBuffer(size_t(CopyBlockSize(length))) {}
  ~ChunkDownload() { mfs::TcpClose(FSocket, mfs::cs::kCloseDrainMs); }
  ChunkDownload(const ChunkDownload&) = delete;
  ChunkDownload& operator=(const ChunkDownload&) = delete;

  int Run() {
    if (ProgressAborts(FRemoteName, FLocalName, 0)) return kFsFileUserAbort;
    for (uint32_t chunk = 0; FRemaining > 0; ++chunk) {
      int r = CopyChunk(chunk);
      if (r != kFsFileOk) return r;
    }
    return kFsFileOk;
  }

 private:
  // Writes one piece locally and reports the progress as it stood before the piece.
  int Deliver(uint32_t n) {
    if (!FLocal.Write(FBuffer.data(), n)) return kFsFileWriteError;
    const int percent = 100 - RoundedPercent(FRemaining, FLength);
    FRemaining -= n;
    return ProgressAborts(FRemoteName, FLocalName, percent) ? kFsFileUserAbort : kFsFileOk;
  }

  int CopyHole(uint64_t rest) {
    std::memset(FBuffer.data(), 0, FBuffer.size());
    while (rest > 0) {
      const uint32_t n = uint32_t(rest < FBuffer.size() ? rest : FBuffer.size());
      int r = Deliver(n);
      if (r != kFsFileOk) return r;
      rest -= n;
    }
    return kFsFileOk;
  }

  // Keeps the socket when it already goes to `server`; false when no connection can be had.
  bool ConnectTo(const mfs::host_rec& server) {
    if (FSocket != mfs::INVALID_SOCK && (FServer.addr != server.addr || FServer.port != server.port))
      mfs::TcpClose(FSocket, mfs::cs::kCloseDrainMs);
    if (FSocket != mfs::INVALID_SOCK) return true;
    FSocket = mfs::TcpSocket();
    if (FSocket == mfs::INVALID_SOCK) return false;
    mfs::TcpNoDelay(FSocket);
    mfs::TcpRecvBufSize(FSocket, kRecvBufBytes);
    if (mfs::TcpConnect(FSocket, server.addr, server.port, mfs::cs::kReaderConnectTimeoutMs) < 0) {
      mfs::TcpClose(FSocket, mfs::cs::kCloseDrainMs);
      return false;
    }
    FServer = server;
    return true;
  }

  int CopyChunk(uint32_t chunk) {
    uint64_t rest = FRemaining < mfs::MFSCHUNKSIZE ? FRemaining : mfs::MFSCHUNKSIZE;
    if (FSession.Connect() != 0) return kFsFileReadError;
    uint64_t fileSize = 0, chunkId = 0;
    uint32_t version = 0;
    mfs::THostList servers = {};
    uint16_t count = 0;
    if (FSession.ReadChunk(FInode, chunk, fileSize, chunkId, version, servers, count) != 0)
      return kFsFileReadError;
    if (chunkId == 0 && version == 0) return CopyHole(rest);
    if (count > mfs::kHostListMax) count = mfs::kHostListMax;
    uint32_t offset = 0;
    for (uint16_t k = 0; k < count && rest > 0; ++k) {
      if (!ConnectTo(servers[k])) continue;
      while (rest > 0) {
        const uint32_t n = uint32_t(rest < FBuffer.size() ? rest : FBuffer.size());
        if (FSession.ReadBlock(FSocket, chunkId, version, offset, n, FBuffer.data()) != 0) {
          // What is left of a failed answer must not be read as the next one.
          mfs::TcpClose(FSocket, mfs::cs::kCloseDrainMs);
          break;
        }
        int r = Deliver(n);
        if (r != kFsFileOk) return r;
        rest -= n;
        offset += n;
      }
    }
    return rest == 0 ? kFsFileOk : kFsFileReadError;
  }

  mfs::TMfsClient& FSession;
  uint32_t FInode;
  uint64_t FLength;
  uint64_t FRemaining;
  LocalTarget& FLocal;
  const char16_t* FRemoteName;
  const char16_t* FLocalName;
  std::vector<uint8_t> FBuffer;
  mfs::TSocket FSocket = mfs::INVALID_SOCK;
  mfs::host_rec FServer{0, 0};
};

int Download(WCHAR* remoteName, const wchar_t* localName, int copyFlags) {
  if (copyFlags & kFsCopyFlagResume) return kFsFileNotSupported;
  const bool exists = LocalFileExists(localName);
  if (exists && !(copyFlags & kFsCopyFlagOverwrite)) return kFsFileExists;
  TransferName name;
  if (!SplitTransferName(AsU16(remoteName), name)) return kFsFileNotSupported;
  mfs::TMfsClient* session = GetClient(name.conn);
  if (session == nullptr) return kFsFileReadError;
  if (session->Meta() != 0) return kFsFileNotSupported;
  const int32_t c = session->Connect();
  if (c != 0) {
    ShowMfsError(c);
    return kFsFileReadError;
  }
  uint32_t parent = 0, inode = 0;
  mfs::TUnixAttrs attrs;
  if (!session->PathRessolve(name.path.c_str(), nullptr, parent, inode, attrs, true))
    return kFsFileNotFound;
  if (attrs.attr_type != 'f') return kFsFileNotSupported;
  if (!LocalSpaceAllows(localName, attrs.attr_length)) return kFsFileWriteError;

  // The access check comes before anything local is touched.
  OpenedForRead remote(*session);
  if (remote.Open(inode, attrs) != 0) {
    ShowCantOpenSource();
    return kFsFileReadError;
  }
  LocalTarget local(localName);
  if (!local.Create(exists)) {
    ShowCantCreateDest();
    return kFsFileWriteError;
  }
  if (attrs.attr_length > 0) {
    ChunkDownload copy(*session, inode, attrs.attr_length, local, AsU16(remoteName),
                       AsU16(localName));
    int r = copy.Run();
    if (r != kFsFileOk) return r;
  }
  remote.Release();
  if (!local.Keep(attrs)) return kFsFileWriteError;
  if (copyFlags & kFsCopyFlagMove) FsDeleteFileW(remoteName);
  return kFsFileOk;
}

}  // namespace
}  // namespace dolmen

extern "C" int WINAPI FsGetFileW(WCHAR* remoteName, WCHAR* localName, int copyFlags,
                                 TFsRemoteInfo*) {
  try {
    return dolmen::Download(remoteName, localName, copyFlags);
  } catch (...) {
    return kFsFileReadError;
  }
}
