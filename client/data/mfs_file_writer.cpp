#include "data/mfs_file_writer.h"

#include <algorithm>
#include <vector>

#include "base/mfs_const.h"
#include "data/chunkserver_io.h"
#include "data/mfs_chunk_write.h"
#include "platform/platform.h"

namespace mfs {

namespace {
constexpr uint32_t kNoChunk = 0xFFFFFFFFu;
}

TMfsFileWriter::TMfsFileWriter(TMfsClient* Amfsc, uint32_t Ainode) : FMfsc(Amfsc), Finode(Ainode), FConn(*Amfsc) {
  Ftime_last_wr = TickCount();
  Ftime_curr_wr = Ftime_last_wr;
}

TMfsFileWriter::~TMfsFileWriter() {
  try {
    if (!FFinished) (void)CommitChunk();
  } catch (...) {
    // A destructor on an error path must not throw (OnChunkDone is the caller's code).
  }
  DropSocket();
}

// Unacknowledged pieces die with their connection: they are never counted as written.
void TMfsFileWriter::DropSocket() {
  FConn.Close(cs::kCloseDrainMs);
  FPendingFirst = 0;
  FPendingCount = 0;
  FPendingBytes = 0;
}

int32_t TMfsFileWriter::Finish() {
  TChunkRetry retry;
  for (;;) {
    // The commit needs a registered session; a broken one registers again first.
    int32_t r = Flast_chunk_idx != kNoChunk ? FMfsc->Connect() : 0;
    if (r == 0) r = ReadAllStatuses();
    if (r == 0) r = ServerStillThere();
    if (r == 0) r = CommitChunk();
    if (r == 0) r = CheckStored();
    if (r == 0) {
      FFinished = true;
      return 0;
    }
    if ((r = Recover(r, retry)) != 0) return r;
  }
}

int32_t TMfsFileWriter::CommitChunk() {
  // With every status read, the server's write is ended and the connection kept; with some
  // still owed (an error path), it is closed.
  if (Flast_chunk_idx != kNoChunk && FPendingCount == 0) FinishChunkWrite(*FMfsc, FConn, Flast_chunk_id, Flast_chunk_ver);
  if (Flast_chunk_idx != kNoChunk) {
    int32_t r = FMfsc->WriteChunkDone(Finode, Flast_chunk_id, Flast_file_size);
    if (r != 0) return r;  // the chunk stays open for another try
    Flast_chunk_idx = kNoChunk;
  }
  DropSocket();
  if (FOnChunkDone) FOnChunkDone(this);
  return 0;
}

// Before the data's chunk is committed for the last time, with every status read: a
// connection that is readable now was closed by a server that died after acknowledging the
// data, before it stored the chunk's checksums (the master may still list it for a while).
int32_t TMfsFileWriter::ServerStillThere() {
  if (!FConn.IsOpen() || !TcpReadable(FConn.Sock())) return 0;
  FMfsc->Log(MFS_LOG_ERRO, U16("writechunk; the chunk server closed the connection before the commit"), 0);
  return -1;
}

// Once the data's chunk is committed for the last time: the master must still name a server
// holding it.
int32_t TMfsFileWriter::CheckStored() {
  if (!FUnchecked) return 0;
  uint64_t length = 0;
  const int32_t r = CheckChunkStored(*FMfsc, Finode, FDataChunk, Flast_chunk_id, length);
  if (r == 0) FUnchecked = false;
  return r;
}

int32_t TMfsFileWriter::CheckWriteIdle() {
  int32_t r = 0;
  Ftime_curr_wr = TickCount();
  Ftime_delta_wr = Ftime_curr_wr - Ftime_last_wr;  // unsigned: right across a wrap
  if (Ftime_delta_wr > cs::kIdleMs && Flast_chunk_idx != kNoChunk) {
    r = ReadAllStatuses();
    if (r == 0) r = CommitChunk();
  }
  Ftime_last_wr = Ftime_curr_wr;
  return r;
}

int32_t TMfsFileWriter::ReadOneStatus() {
  const uint32_t writeId = Flast_write_id - (FPendingCount - 1);
  if (FMfsc->WriteBlockReadStatus(FConn.Sock(), Flast_chunk_id, writeId, &FConn.Armed()) != 0) {
    DropSocket();
    return -1;
  }
  const uint32_t size = FPendingSize[FPendingFirst];
  FPendingFirst = (FPendingFirst + 1) % kWindow;
  --FPendingCount;
  if (size == 0) return 0;  // the write open's
  FPendingBytes -= size;
  Flast_file_pos += size;
  if (Flast_file_size < Flast_file_pos) Flast_file_size = Flast_file_pos;
  FUnchecked = true;
  return 0;
}

int32_t TMfsFileWriter::ReadAllStatuses() {
  while (FPendingCount > 0) {
    int32_t r = ReadOneStatus();
    if (r != 0) return r;
  }
  return 0;
}

int32_t TMfsFileWriter::OpenChunk(uint32_t chunkIdx) {
  int32_t r = 0;
  if (chunkIdx != FDataChunk) {
    // The data leaves its chunk: that chunk is committed for good and checked.
    if (Flast_chunk_idx != kNoChunk) r = ServerStillThere();
    if (r == 0 && Flast_chunk_idx != kNoChunk) r = CommitChunk();
    if (r == 0) r = CheckStored();
  } else if (Flast_chunk_idx != kNoChunk) {
    r = CommitChunk();  // the same chunk again over a new connection
  }
  if (r != 0) return r;
  TChunkWriteLease lease;
  r = AskChunkForWrite(*FMfsc, Finode, chunkIdx, lease);
  if (r != 0) return r;
  // From here on the chunk counts as open, so that a later commit ends it.
  Flast_chunk_idx = chunkIdx;
  Flast_chunk_id = lease.chunkId;
  Flast_chunk_ver = lease.chunkVer;
  Flast_file_size = lease.fileSize;
  FMasterSize = lease.fileSize;
  FFinished = false;
  if (chunkIdx != FDataChunk) {
    FDataChunk = chunkIdx;
    FDataFrom = Flast_file_pos;
  }

  DropSocket();
  // The open's status is read in turn, before the pieces' (write id 0).
  if (ConnectChunkWrite(lease, cs::kSocketBufSize, FConn) != 0 ||
      FMfsc->WriteBlockInit(FConn.Sock(), lease.chunkId, lease.chunkVer, lease.list, lease.count, &FConn.Armed()) != 0) {
    DropSocket();
    return -1;
  }
  Flast_write_id = 0;
  FPendingSize[FPendingFirst] = 0;
  FPendingCount = 1;
  return 0;
}

// Sends one piece that stays within one block; its status is read later, in order.
int32_t TMfsFileWriter::SendPart(const uint8_t* source, uint32_t n, uint32_t& sent) {
  sent = 0;
  if (n == 0) return 0;
  int32_t r = FMfsc->Connect();
  if (r != 0) return r;
  r = CheckWriteIdle();
  if (r != 0) return r;
  const uint64_t pos = Flast_file_pos + FPendingBytes;
  const uint32_t chunkIdx = uint32_t(pos >> 26);
  const uint32_t offset = uint32_t(pos & 0x3FFFFFF);
  const uint16_t block = uint16_t(offset >> 16);
  const uint16_t blockOffset = uint16_t(offset & 0xFFFF);
  const uint32_t room = MFSBLOCKSIZE - blockOffset;
  if (n > room) n = room;

  // A new chunk, or the same one after its connection failed: (re)open it, once everything
  // sent into the old one is acknowledged. A failed connection is never reused, so a late
  // answer on it cannot be taken for a new one.
  if (chunkIdx != Flast_chunk_idx || !FConn.IsOpen()) {
    r = ReadAllStatuses();
    if (r != 0) return r;
    r = OpenChunk(chunkIdx);
    if (r != 0) return r;
  }
  if (FPendingCount == kWindow) {
    r = ReadOneStatus();
    if (r != 0) return r;
  }
  ++Flast_write_id;
  if (FMfsc->WriteBlockData(FConn.Sock(), Flast_chunk_id, Flast_write_id, block, blockOffset, source, n, &FConn.Armed()) != 0) {
    DropSocket();
    return -1;
  }
  FPendingSize[(FPendingFirst + FPendingCount) % kWindow] = n;
  ++FPendingCount;
  FPendingBytes += n;
  sent = n;
  return 0;
}

// Ends a failed try of the data's chunk: the connection goes, and the chunk is committed so
// that the master lets go of it, with the length the master gave (nothing this try wrote is
// claimed; it is written again or the write fails).
void TMfsFileWriter::EndFailedTry() {
  DropSocket();
  if (Flast_chunk_idx == kNoChunk) return;
  if (FMfsc->Connect() == 0) (void)FMfsc->WriteChunkDone(Finode, Flast_chunk_id, FMasterSize);
  Flast_chunk_idx = kNoChunk;
}

// Sends the data's chunk again from the source, from its first byte up to `to`, and reads
// every status. -1 also when the source fails (sourceFailed then set).
int32_t TMfsFileWriter::Resend(uint64_t to, bool& sourceFailed) {
  std::vector<uint8_t> buf(MFSBLOCKSIZE);
  Flast_file_pos = FDataFrom;
  while (Flast_file_pos + FPendingBytes < to) {
    const uint64_t pos = Flast_file_pos + FPendingBytes;
    const uint32_t n = uint32_t(std::min<uint64_t>(to - pos, MFSBLOCKSIZE - (pos & (MFSBLOCKSIZE - 1))));
    if (!FSource(pos, buf.data(), n)) {
      sourceFailed = true;
      return -1;
    }
    uint32_t sent = 0;
    int32_t r = SendPart(buf.data(), n, sent);
    if (r != 0) return r;
  }
  return ReadAllStatuses();
}

// After a failed step with result r: the data's chunk is asked for again and written again
// while the retry rule allows. 0 once everything acknowledged before the failure is
// acknowledged again; otherwise the result to give up with.
int32_t TMfsFileWriter::Recover(int32_t r, TChunkRetry& retry) {
  if (!FSource) return r;
  if (!FUnchecked) {
    // Nothing acknowledged waits for its check (the data's chunk is stored for good, or has
    // none yet): the failed step is simply made again.
    EndFailedTry();
    return retry.Again(r) ? 0 : r;
  }
  const uint64_t to = Flast_file_pos;
  for (;;) {
    EndFailedTry();
    if (!retry.Again(r)) return r;
    bool sourceFailed = false;
    r = Resend(to, sourceFailed);
    if (r == 0 || sourceFailed) return r;
  }
}

int32_t TMfsFileWriter::Write(const uint8_t* buff, uint32_t size, uint32_t& saved) {
  saved = 0;
  if (size == 0) return 0;
  if (buff == nullptr) return -1;
  const uint64_t start = Flast_file_pos + FPendingBytes;
  const uint64_t end = start + size;
  TChunkRetry retry;
  int32_t r = 0;
  for (;;) {
    const uint64_t next = Flast_file_pos + FPendingBytes;
    if (next < end) {
      uint32_t sent = 0;
      r = SendPart(buff + (next - start), uint32_t(std::min<uint64_t>(end - next, MFSBLOCKSIZE)), sent);
    } else if ((r = ReadAllStatuses()) == 0) {
      break;
    }
    if (r != 0 && (r = Recover(r, retry)) != 0) break;
  }
  // Every piece sent is acknowledged (or fails) before the call returns; what was
  // acknowledged in order counts, also when a later step failed.
  if (r != 0) (void)ReadAllStatuses();
  saved = Flast_file_pos > start ? uint32_t(std::min<uint64_t>(Flast_file_pos - start, size)) : 0;
  return r;
}

}  // namespace mfs
