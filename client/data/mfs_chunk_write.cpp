/*
 * Carries out the steps around one chunk's write and checks the result afterwards.
 * AskChunkForWrite fills a TChunkWriteLease from the master. ConnectChunkWrite uses that lease to
 * reach the first listed server. FinishChunkWrite ends the server-side write over the same
 * connection. After the commit, CheckChunkStored reads the chunk's location back and JudgeStored
 * decides whether a copy still exists. CommitAndCheckStored sends the commit and that read
 * together, then falls back to CheckChunkStored when the link drops in between.
 */
#include "data/mfs_chunk_write.h"

#include <string>

#include "base/wire.h"
#include "data/chunkserver_io.h"
#include "platform/platform.h"

namespace mfs {

int32_t AskChunkForWrite(TMfsClient& c, uint32_t inode, uint32_t chunkIdx, TChunkWriteLease& lease) {
  int32_t r = c.WriteChunkInit(inode, chunkIdx, lease.fileSize, lease.chunkId, lease.chunkVer, lease.list, lease.count);
  if (r != 0) return r;
  // A zero master result that lists no server is still turned into -1, so the caller never treats
  // the chunk as open.
  if (lease.count == 0) return -1;
  // Clamped so every later index into lease.list stays within THostList.
  if (lease.count > kHostListMax) lease.count = kHostListMax;
  return 0;
}

int32_t ConnectChunkWrite(const TChunkWriteLease& lease, int sendBufSize, TCsConnection& conn) {
  conn.Close(cs::kCloseDrainMs);
  return conn.Open(lease.list[0], cs::kStaleAfterMs, cs::kWriterConnectTimeoutMs, sendBufSize, true) ? 0 : -1;
}

void FinishChunkWrite(TMfsClient& c, TCsConnection& conn, uint64_t chunkId, uint32_t version) {
  if (!conn.IsOpen()) return;
  uint8_t msg[cs::kHeadSize + cs::kWriteFinishBodySize];
  // The head is the command and body size; the body is the chunk id followed by the version.
  WireWriter(msg, sizeof msg).u32(cs::CLTOCS_WRITE_FINISH).u32(cs::kWriteFinishBodySize).u64(chunkId).u32(version);
  // A short write counts as failure, and the connection is closed rather than left holding a
  // partial message.
  if (TcpWrite(conn.Sock(), msg, sizeof msg, cs::IoTimeout(), &conn.Armed().send) != int(sizeof msg)) {
    c.Log(MFS_LOG_ERRO, U16("writechunk; WRITE_FINISH tcpwrite error"), uint32_t(NetLastError()));
    conn.Close(0);
    return;
  }
  conn.Touch();
  conn.Keep();
}

namespace {

// The verdict on a READ_CHUNK answer (result r, lease found) after the chunk's commit.
int32_t JudgeStored(TMfsClient& c, int32_t r, uint32_t chunkIdx, uint64_t chunkId,
                    const TChunkWriteLease& found, uint64_t& length) {
  // Reset first, so no failure path leaves an earlier length behind.
  length = 0;
  if (r != 0) return r;
  // Another chunk id means the chunk was replaced; a zero count means no server is named for it.
  if (found.chunkId != chunkId || found.count == 0) {
    c.Log(MFS_LOG_ERRO,
          Utf8ToUtf16("writechunk; chunk " + std::to_string(chunkIdx) + " has no valid copy after its commit (servers: " +
                      std::to_string(found.count) + ")"),
          0);
    return -1;
  }
  length = found.fileSize;
  return 0;
}

int32_t ReadChunkInto(TMfsClient& c, uint32_t inode, uint32_t chunkIdx, TChunkWriteLease& found) {
  return c.ReadChunk(inode, chunkIdx, found.fileSize, found.chunkId, found.chunkVer, found.list, found.count);
}

}  // namespace

int32_t CheckChunkStored(TMfsClient& c, uint32_t inode, uint32_t chunkIdx, uint64_t chunkId, uint64_t& length) {
  TChunkWriteLease found;
  int32_t r = c.Connect();
  // ReadChunkInto runs only after Connect succeeds; otherwise JudgeStored passes Connect's nonzero
  // result straight through.
  if (r == 0) r = ReadChunkInto(c, inode, chunkIdx, found);
  return JudgeStored(c, r, chunkIdx, chunkId, found, length);
}

int32_t CommitAndCheckStored(TMfsClient& c, uint32_t inode, uint64_t chunkId, uint64_t fileSize,
                             TChunkStoredCheck& check) {
  int32_t committed = -1, read = -1;
  TChunkWriteLease found;
  // The master takes them in order, so the check sees the commit.
  c.Pipelined({[&] { committed = c.WriteChunkDone(inode, chunkId, fileSize); },
               [&] { read = ReadChunkInto(c, inode, check.chunkIdx, found); }});
  // A failed commit leaves `check` untouched.
  if (committed != 0) return committed;
  // A failed read on a session that is no longer connected is a lost link, not a verdict, so the
  // check is redone through CheckChunkStored, which connects again.
  if (read != 0 && !c.GetConnected())
    check.result = CheckChunkStored(c, inode, check.chunkIdx, chunkId, check.length);
  else
    check.result = JudgeStored(c, read, check.chunkIdx, chunkId, found, check.length);
  // This is 0 whenever the commit succeeded; the check's outcome is only in check.result.
  return 0;
}

}  // namespace mfs
