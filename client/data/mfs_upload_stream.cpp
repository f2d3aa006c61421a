#include "data/mfs_upload_stream.h"

#include <algorithm>
#include <cstring>

#include "base/crc32.h"
#include "base/mfs_const.h"
#include "base/wire.h"
#include "data/chunkserver_io.h"
#include "data/mfs_chunk_retry.h"
#include "platform/platform.h"

namespace mfs {

namespace {
constexpr uint32_t kMsgHead = cs::kHeadSize + cs::kWriteDataHeadSize;  // 32 bytes before each block
constexpr uint32_t kOpenRoom = cs::kMaxWriteOpenSize;                 // before the first block
}

TUploadStream::TUploadStream(TMfsClient& c, uint32_t inode, uint32_t batchBlocks, uint32_t windowBlocks,
                             const TUploadStreamHooks& hooks)
    : FMfsc(c),
      Finode(inode),
      FBatchBlocks(std::clamp<uint32_t>(batchBlocks, 1, kMaxBatchBlocks)),
      FWindowBlocks(std::max(windowBlocks, FBatchBlocks)),
      FHooks(hooks),
      FBatch(size_t(FBatchBlocks) * MFSBLOCKSIZE),
      FHeads(size_t(FBatchBlocks) * kMsgHead),
      FConn(c) {}

TUploadStream::~TUploadStream() { Abandon(); }

// Ends a try that did not complete: what is unacknowledged dies with the connection, and the
// chunk is committed so that the master lets go of it, with the length the master gave: what
// this try acknowledged may lie beyond a lower chunk that is not written, and is written again
// or the upload fails (one try; its result is not ours to report, the try has failed already).
void TUploadStream::Abandon() {
  FConn.Close(cs::kCloseDrainMs);
  FPending = 0;
  FOpenBytes = 0;
  FOpenUnacked = false;
  // An end the master may not have had stays owed: until it comes, the master holds every
  // new ask for that chunk (it counts it as still being written).
  if (FChunkOpen) FEndOwed = !(FMfsc.Connect() == 0 && EndOwed() == 0);
  FChunkOpen = false;
}

int32_t TUploadStream::EndOwed() {
  const int32_t r = FMfsc.WriteChunkDone(Finode, FLease.chunkId, FLease.fileSize);
  // A status of the master's own: it had the end (or the chunk is no longer open).
  return r != 0 && !FMfsc.GetConnected() ? -1 : 0;
}

// Before a chunk is asked for again: an end owed since a master was lost ends it.
int32_t TUploadStream::SettleOpenChunk() {
  if (FEndOwed) {
    if (EndOwed() != 0) return -1;
    FEndOwed = false;
  }
  return 0;
}

int32_t TUploadStream::Open(uint32_t chunkIdx) {
  FAskLost = false;
  int32_t r = FMfsc.Connect();
  if (r != 0) return r;
  if ((r = SettleOpenChunk()) != 0) return r;
  r = AskChunkForWrite(FMfsc, Finode, chunkIdx, FLease);
  if (r != 0) {
    // Granted with no server listed, the chunk is open all the same.
    FEndOwed = FMfsc.GetConnected() && FLease.chunkId != 0;
    FAskLost = !FMfsc.GetConnected();
    return r;
  }
  FChunkOpen = true;  // from here on a commit must end it
  // The kernel takes a whole batch in one send.
  if (ConnectChunkWrite(FLease, int(FBatch.size() + FHeads.size() + sizeof FOpen), FConn) != 0) return -1;
  // The open goes out with the first blocks, right before them.
  FOpenBytes = cs::PutWriteOpen(FOpen, FLease.chunkId, FLease.chunkVer, FLease.list, FLease.count);
  if (FOpenBytes == 0) return -1;
  FWriteId = 0;
  FPending = 0;
  FStatuses.Reset();
  FStatuses.armed = FConn.Armed().recv;
  FLastSend = TickCount();
  return 0;
}

int32_t TUploadStream::Commit(TChunkStoredCheck* stored) {
  // Every status has been read, so the server has nothing more to say: a connection that is
  // readable now was closed by a server that died after acknowledging the data, before it
  // stored the chunk's checksums, and the master may still list it for a while.
  if (TcpReadable(FConn.Sock())) {
    FMfsc.Log(MFS_LOG_ERRO, U16("writechunk; the chunk server closed the connection before the commit"), 0);
    return -1;
  }
  // Finished first, the server ends its write while the master takes the commit; the
  // connection, with nothing left to read on it, is kept for the next chunk or file.
  FConn.Armed().recv = FStatuses.armed;
  FinishChunkWrite(FMfsc, FConn, FLease.chunkId, FLease.chunkVer);
  int32_t r = FMfsc.Connect();
  if (r != 0) return r;
  const uint64_t length = std::max(FLease.fileSize, FAcked);
  r = stored ? CommitAndCheckStored(FMfsc, Finode, FLease.chunkId, length, *stored)
             : FMfsc.WriteChunkDone(Finode, FLease.chunkId, length);
  if (r != 0) return r;
  FChunkOpen = false;
  return 0;
}

int32_t TUploadStream::ReadOneStatus() {
  // The write open's status (write id 0) comes before those of the blocks sent with it.
  if (FMfsc.WriteBlockReadStatus(FConn.Sock(), FLease.chunkId, FWriteId - (FPending - 1), FStatuses, FPending) != 0)
    return -1;
  --FPending;
  if (FOpenUnacked) {
    FOpenUnacked = false;
    return 0;
  }
  // Blocks are sent whole from a block boundary; only the range's last one may be short.
  FAcked = std::min<uint64_t>(FEnd, (FAcked & ~uint64_t(MFSBLOCKSIZE - 1)) + MFSBLOCKSIZE);
  // A try after a failure acknowledges again what an earlier one did: reported once.
  if (FAcked > FReported) {
    FReported = FAcked;
    FHooks.acked(FAcked);
  }
  return 0;
}

int32_t TUploadStream::ReadStatusesDownTo(uint32_t pending) {
  while (FPending > pending) {
    int32_t r = ReadOneStatus();
    if (r != 0) return r;
  }
  return 0;
}

// Reads the next blocks of the range from the source in one piece, and gives each its message
// head (chunk id and write id are filled in when it is sent). Returns the number of blocks; 0
// when the source fails.
uint32_t TUploadStream::ReadBatch() {
  const uint32_t bytes = uint32_t(std::min<uint64_t>(uint64_t(FBatchBlocks) * MFSBLOCKSIZE, FEnd - FSent));
  if (!FHooks.read(FSent, FBatch.data(), bytes)) return 0;
  const uint32_t blocks = (bytes + MFSBLOCKSIZE - 1) / MFSBLOCKSIZE;
  const uint16_t first = uint16_t((FSent & (MFSCHUNKSIZE - 1)) >> 16);
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint8_t* data = FBatch.data() + size_t(i) * MFSBLOCKSIZE;
    const uint32_t size = std::min(MFSBLOCKSIZE, bytes - i * MFSBLOCKSIZE);
    WireWriter w(&FHeads[size_t(i) * kMsgHead], kMsgHead);
    w.u32(cs::CLTOCS_WRITE_DATA).u32(size + cs::kWriteDataHeadSize).u64(0).u32(0);
    w.u16(uint16_t(first + i)).u16(0).u32(size).u32(CRC32(data, size));
  }
  FBatchBytes = bytes;
  return blocks;
}

// Sends the batch, each head followed by its block, in one call once the window has room,
// behind the write open when the chunk was just opened: the open's status is not waited for
// before the data.
int32_t TUploadStream::SendBatch(uint32_t blocks) {
  TIoSpan spans[2 * kMaxBatchBlocks + 1];
  uint32_t n = 0;
  if (FOpenBytes != 0) spans[n++] = {FOpen, FOpenBytes};
  for (uint32_t i = 0; i < blocks; ++i) {
    uint8_t* head = &FHeads[size_t(i) * kMsgHead];
    WireWriter w(head + cs::kHeadSize, 12);
    w.u64(FLease.chunkId).u32(FWriteId + 1 + i);
    spans[n++] = {head, kMsgHead};
    spans[n++] = {FBatch.data() + size_t(i) * MFSBLOCKSIZE, GetU32(head + cs::kHeadSize + 16)};
  }
  if (ReadStatusesDownTo(FWindowBlocks - blocks) != 0) return -1;
  const int total = int(FOpenBytes + FBatchBytes + blocks * kMsgHead);
  if (TcpWriteGather(FConn.Sock(), spans, n, cs::IoTimeout(), &FConn.Armed().send) != total) {
    FMfsc.Log(MFS_LOG_ERRO, U16("writestatus; WRITE_DATA tcpwrite error"), uint32_t(NetLastError()));
    return -1;
  }
  if (FOpenBytes != 0) {
    FOpenBytes = 0;
    FOpenUnacked = true;
    ++FPending;
  }
  FWriteId += blocks;
  FPending += blocks;
  FSent = std::min(FEnd, FSent + uint64_t(blocks) * MFSBLOCKSIZE);
  FLastSend = TickCount();
  return 0;
}

TStreamResult TUploadStream::WriteRange(uint64_t begin, uint64_t end, TChunkRetry* retry) {
  const uint32_t chunkIdx = uint32_t(begin >> 26);
  if (begin % MFSBLOCKSIZE != 0 || end <= begin || ((end - 1) >> 26) != chunkIdx) return {TStreamEnd::kWriteFailed, -1};
  FEnd = end;
  FReported = begin;
  TChunkRetry own(FHooks.stopping);
  if (retry == nullptr) retry = &own;
  for (;;) {
    const TStreamResult s = TryRange(begin, chunkIdx);
    if (s.end != TStreamEnd::kWriteFailed || !retry->Again(s.result)) return s;
  }
}

TStreamResult TUploadStream::TryRange(uint64_t begin, uint32_t chunkIdx) {
  FAcked = FSent = begin;
  auto fail = [this](TStreamEnd e, int32_t r) {
    Abandon();
    return TStreamResult{e, r};
  };
  int32_t r = 0;
  while (FSent < FEnd) {
    if (FHooks.stopping()) return fail(TStreamEnd::kStopped, 0);
    const uint32_t blocks = ReadBatch();
    if (blocks == 0) return fail(TStreamEnd::kSourceFailed, -1);
    // A pause (a slow source) lets go of the chunk as the sequential writer does; it is
    // opened again for the blocks just read.
    if (FChunkOpen && TickCount() - FLastSend > cs::kIdleMs) {
      if (ReadStatusesDownTo(0) != 0) return fail(TStreamEnd::kWriteFailed, -1);
      if ((r = Commit()) != 0) return fail(TStreamEnd::kWriteFailed, r);
    }
    if (!FChunkOpen && (r = Open(chunkIdx)) != 0)
      return fail(FAskLost ? TStreamEnd::kChunkHeld : TStreamEnd::kWriteFailed, r);
    if (SendBatch(blocks) != 0) return fail(TStreamEnd::kWriteFailed, -1);
  }
  if (ReadStatusesDownTo(0) != 0) return fail(TStreamEnd::kWriteFailed, -1);
  TChunkStoredCheck stored;
  stored.chunkIdx = chunkIdx;
  if ((r = Commit(&stored)) != 0) return fail(TStreamEnd::kWriteFailed, r);
  if (stored.result != 0) return {TStreamEnd::kWriteFailed, stored.result};
  TStreamResult done;
  done.length = stored.length;
  return done;
}

}  // namespace mfs
