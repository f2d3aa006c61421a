// TMfsClient: one MooseFS session for one named connection (settings from moosefs.ini, the
// master socket, the granted session, keep-alive state) and every request of the library.
// Lock order: the plug-in's pool lock, then FLockScWr, then FLockConn or FLockTime.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/md5.h"
#include "base/mfs_const.h"
#include "base/mfs_names.h"
#include "base/wire.h"
#include "platform/platform.h"
#include "platform/receive_ahead.h"
#include "platform/socket_pool.h"
#include "platform/tcp.h"

namespace mfs {

// Biggest answer payload we accept from a master; a larger length field fails the exchange.
constexpr uint32_t kMaxAnswerSize = 256u * 1024 * 1024;
// Chunk-server connections are kept this long unused: well under the about 5 s after which
// a chunk server closes an idle one.
constexpr uint32_t kChunkServerKeepMs = 1500;
// Leader redirects followed in total by one Connect or ReConnect (two masters naming each
// other must not keep a session's write lock forever).
constexpr int kMaxLeaderRedirects = 16;

// Network time-outs of a session in milliseconds. Tests shorten them; nothing else changes them.
struct TMfsTimeouts {
  uint32_t connect = 2000;     // registration and re-registration connect
  uint32_t regIo = 1000;       // each registration read and write
  uint32_t drain = 1000;       // drain when the master socket is closed
  uint32_t header = 4000;      // each 12-byte answer header of a request
  uint32_t payload = 1000;     // an answer's payload, a NOP answer
  uint32_t write = 1000;       // a request, NOP, close or release of open files
  uint32_t exchange = 30000;   // whole exchange, however many NOPs the master sends meanwhile
};

// The buffers of one master exchange. Inline areas of 64 bytes; larger messages take one
// heap block owned by the packet. Not copied or moved: its pointers may point into itself.
struct TMfsPkt {
  TMfsPkt() = default;
  TMfsPkt(const TMfsPkt&) = delete;
  TMfsPkt& operator=(const TMfsPkt&) = delete;
  uint8_t* oBuff = nullptr;
  int32_t oSize = 0;
  int32_t oLeng = 0;
  uint8_t oBuffInt[64] = {};
  uint8_t* iBuff = nullptr;
  int32_t iSize = 0;
  int32_t iLeng = 0;
  uint8_t iBuffInt[64] = {};
  uint32_t packetId = 0;
  std::unique_ptr<uint8_t[]> oHeap;  // owns oBuff when it is not oBuffInt
  std::unique_ptr<uint8_t[]> iHeap;  // owns iBuff when it is not iBuffInt
};

class TMfsClient;

// While one lives on a thread, that thread's master exchanges and registrations wait for an
// answer in steps of a quarter second and ask `hook` between them (a caller that must report
// progress and see an abort while it waits); true ends the exchange as one whose answer was
// lost, or the registration as failed. A link given up then is closed without a long drain.
// Hooks nest: every one alive on the thread is asked, the innermost first.
class TExchangeWaitHook {
 public:
  explicit TExchangeWaitHook(const std::function<bool()>& hook);
  ~TExchangeWaitHook();
  TExchangeWaitHook(const TExchangeWaitHook&) = delete;
  TExchangeWaitHook& operator=(const TExchangeWaitHook&) = delete;
  // True once some hook alive on this thread ends the wait; false with none.
  static bool Ended();

 private:
  const std::function<bool()>& FHook;
  const TExchangeWaitHook* FPrev;
};
// True while a TExchangeWaitHook lives on this thread.
bool ExchangeWaitHooked();

// Optional keep-alive thread of a session (the plug-in uses its own timer instead).
class TMfsNopThread {
 public:
  explicit TMfsNopThread(TMfsClient* client);
  ~TMfsNopThread();  // terminates and waits
  TMfsNopThread(const TMfsNopThread&) = delete;
  TMfsNopThread& operator=(const TMfsNopThread&) = delete;
  void Terminate();  // asks the thread to end and waits until it has
 private:
  void Execute();
  TMfsClient* FClient;
  std::mutex FWaitLock;
  std::condition_variable FWake;
  bool FTerminated = false;  // guarded by FWaitLock
  std::thread FThread;
};

class TMfsClient {
 public:
  TMfsClient(bool withNopThread, TMfsLogger* logger);
  virtual ~TMfsClient();
  TMfsClient(const TMfsClient&) = delete;
  TMfsClient& operator=(const TMfsClient&) = delete;

  virtual void ConfigDefault();
  virtual void Log(TMfsLoggerLevel level, const std::u16string& msg, uint32_t wsaErr);

  // Loads section cName of the INI file fileName: 0 loaded, -1 not loaded.
  int32_t ConfigLoad(const std::u16string& fileName, const std::u16string& cName);

  bool GetConnected();
  void SetConnected(bool value);
  uint32_t GetSockTimeWr();
  void SetSockTimeWr(uint32_t value);
  uint32_t GetSockTimeDt();  // ms since the last write to the master
  void SetMD5P(const std::u16string& value);
  const std::u16string& MD5P() const { return FMD5P; }
  void SetPath(const std::u16string& v) { FPath = Utf16ToUtf8(v); }
  void SetInfo(const std::u16string& v) { FInfo = Utf16ToUtf8(v); }
  std::u16string GetPath() const { return Utf8ToUtf16(FPath); }
  std::u16string GetInfo() const { return Utf8ToUtf16(FInfo); }

  uint32_t SessionID() const { return FSessionID; }
  void SetSessionID(uint32_t v) { FSessionID = v; }
  uint32_t UID() const { return FUID; }
  uint32_t GID() const { return FGID; }
  uint32_t DMode() const { return FDMODE; }
  uint32_t FMode() const { return FFMode; }
  uint8_t MinGoal() const { return FMinGoal; }
  uint8_t MaxGoal() const { return FMaxGoal; }
  const std::u16string& ConnName() const { return FConnName; }
  uint8_t Meta() const { return FMeta; }
  void SetMeta(uint8_t v) { FMeta = v; }
  uint32_t MasterVer() const { return FMasterVer; }
  uint16_t MasterPort() const { return FMasterPort; }
  // Settings as loaded (read-only views for the plug-in and tests).
  const std::u16string& Host() const { return FHost; }
  const std::u16string& Port() const { return FPort; }
  const std::u16string& Pass() const { return FPass; }
  const uint8_t* MD5S() const { return FMD5S; }
  // Sets the master's address for tests and tools (normally from moosefs.ini).
  void SetHostPort(const std::u16string& host, const std::u16string& port) { FHost = host; FPort = port; }
  // A plain password is turned into its digest at once (as ConfigLoad does); a later
  // SetMD5P replaces that digest.
  void SetPass(const std::u16string& pass);
  void SetAccount(uint32_t uid, uint32_t gid) { FUID = uid; FGID = gid; }
  void SetMetaSession(bool meta) { FMeta = meta ? 1 : 0; }
  const TMfsTimeouts& Timeouts() const { return FTimeouts; }
  void SetTimeouts(const TMfsTimeouts& t) { FTimeouts = t; }
  // Registration results beyond the public properties (read-only views for tools and tests).
  uint32_t RootUID() const { return FRootUID; }
  uint32_t RootGID() const { return FRootGID; }
  uint32_t MapAllUID() const { return FMapAllUID; }
  uint32_t MapAllGID() const { return FMapAllGID; }
  uint32_t MinTrashTime() const { return FMinTrashTime; }
  uint32_t MaxTrashTime() const { return FMaxTrashTime; }
  uint8_t SesFlags() const { return FSesFlags; }
  uint32_t MasterIp() const { return FMasterIp; }
  bool HasSocket() const { return FSock != INVALID_SOCK; }
  // Chunk-server connections kept between files and chunks; closed with the master socket.
  TSocketPool& ChunkServerPool() { return FCsPool; }
  // The write lock of the master socket; the keep-alive timer try-locks it.
  TCriticalSection& ScWrLock() { return FLockScWr; }

  // --- master packet exchange ---
  void PacketInit(TMfsPkt& pkt);
  uint8_t* PacketSetup(TMfsPkt& pkt, int32_t cmd, int32_t size);
  // Sends the request set up in pkt under a message id of its own (written into its header
  // and kept in pkt.packetId) and takes only the answer that echoes that id: any other
  // answer (repeated, stale, out of order) means the stream is out of step, which drops the
  // session and fails the request as a lost answer (-1).
  int32_t PacketSendReceive(TMfsPkt& pkt, const uint8_t*& dBuff, uint32_t& dLeng,
                            uint32_t waitForCmd, bool readData);
  int32_t PacketFree(TMfsPkt& pkt);

  // --- the request pattern: every metadata request goes through Request ---
  // Fills the request's payload; it must write exactly the `size` bytes announced.
  using TPayloadWriter = std::function<void(WireWriter&)>;
  // Sees the answer's payload (after the message id) of every answer that is not a one-byte
  // status and returns the operation's result: 0 when it accepted and decoded the answer,
  // kAnswerRejected for a length it does not accept (the session is then marked disconnected
  // and the result is 22), or any other result to pass on unchanged.
  using TAnswerDecoder = std::function<int32_t(WireReader&)>;
  static constexpr int32_t kAnswerRejected = INT32_MIN;
  enum TRequestFlags : uint32_t {
    kReqDefault = 0,
    // Success always carries data: a one-byte answer holding status 0 is malformed (22).
    kReqStatusZeroMalformed = 1,
  };
  // One exchange on a local packet: set-up, payload, send/receive (answer cmd + 1), then
  // transport failure -1; missing answer 22; one-byte answer -> that status; otherwise the
  // decoder's verdict. Out-parameters are the caller's to clear beforehand.
  int32_t Request(uint32_t cmd, uint32_t size, const TPayloadWriter& write,
                  const TAnswerDecoder& decode, uint32_t flags = kReqDefault);
  // The same on the caller's packet, which keeps the answer (listings walk it afterwards).
  int32_t Request(TMfsPkt& pkt, uint32_t cmd, uint32_t size, const TPayloadWriter& write,
                  const TAnswerDecoder& decode, uint32_t flags = kReqDefault);

  // --- several requests in one send ---
  // A step makes one or more requests of this session (ordinary calls such as Lookup or
  // StatFs) and keeps their results; no step may depend on another's answer, and a step's
  // requests must be the same each time it runs.
  using TPipelineStep = std::function<void()>;
  // Runs the steps with all their requests sent in one write and the answers read in order:
  // each step runs once to gather its request bytes and once more, after the send, to read
  // its answers. The session's write lock is held throughout, so the keep-alive and other
  // threads wait, and the master's NOPs are skipped as in any exchange. A lost link fails
  // the step whose answer it took and every step after it (-1, the session marked
  // disconnected), as it would have failed them one by one.
  void Pipelined(const std::vector<TPipelineStep>& steps);

  // --- registration and upkeep ---
  // Registers (again). A session that had reached its master and whose last try found it
  // away is tried again only once the fault wait's pause for that many failed tries is over
  // (FaultWaitPolicy): a Connect before then fails at once (26) without any traffic, so a
  // master that is gone is tried once per pause however many threads and waits ask.
  int32_t Connect();
  // True when a Connect now would try the master (not held back by that pause).
  bool ConnectDue();
  int32_t ReConnect();
  int32_t Close();
  int32_t CloseFiles(const std::vector<uint32_t>& inodes);
  // Files this session holds open for transfers in progress (several may share a session):
  // NoteFileOpen after a successful OpenCheck, ReleaseFile when the transfer is done with it.
  // The release tells the master the inodes that stay open (the message of CloseFiles with
  // that list); it is not a message of its own but goes ahead of the session's next write
  // (a request, a NOP or the close), so it still reaches the master before anything that
  // depends on it, and several releases in a row go as one.
  void NoteFileOpen(uint32_t inode);
  int32_t ReleaseFile(uint32_t inode);
  std::vector<uint32_t> OpenFiles();
  // A release waits for the next write (the keep-alive sends it when nothing else goes).
  bool ReleaseDue();
  // NOP (with the due release ahead of it).
  int32_t NopSend();
  int32_t Nop();
  // NopSend when nothing was written to the master for more than idleMs (keep-alive rule).
  int32_t NopIfIdle(uint32_t idleMs);

  // --- metadata requests (attributes, listings, namespace, paths, chunks) ---
  // Results: 0 success, the master's status 1..255, 22 for a malformed answer (the session
  // is then marked disconnected; a master's own 22, e.g. from a read-only export, leaves it
  // connected, which tells the two apart), -1 for a transport failure. Names are UTF-8
  // bytes; an empty one is refused with 1 where the request needs one, one above 255 bytes
  // with 6.

  // Chunk locations: the list is cleared and then filled with at most 256 servers.
  int32_t ReadChunk(uint32_t inode, uint32_t chunk_idx, uint64_t& file_size, uint64_t& chunk_id,
                    uint32_t& chunk_ver, THostList& chs_list, uint16_t& chs_count);
  int32_t WriteChunkInit(uint32_t inode, uint32_t chunk_idx, uint64_t& file_size,
                         uint64_t& chunk_id, uint32_t& chunk_ver, THostList& chs_list,
                         uint16_t& chs_count);
  int32_t WriteChunkDone(uint32_t inode, uint64_t chunk_id, uint64_t file_size);
  // Space totals; an answer of another size is malformed (22, every output 0).
  int32_t StatFs(int64_t& space_total, int64_t& space_avail, int64_t& space_trash,
                 int64_t& space_reserved, uint32_t& total_inodes);
  // The available space of the last StatFs that succeeded, when it is at most maxAgeMs old
  // (a copy of many files needs not ask for each); false otherwise.
  bool RecentSpaceAvail(uint32_t maxAgeMs, int64_t& space_avail);
  int32_t StatDir(uint32_t inode, uint32_t& total_inodes, uint32_t& total_dirs,
                  uint32_t& total_files, uint32_t& total_chunks, uint64_t& total_length,
                  uint64_t& total_size);

  // Goal, trash time, attributes. GetGoal and GetTrashTime give -1 for an answer that does
  // not describe exactly one node. SetAttr and Truncate change attrs only on success.
  int32_t GetGoal(uint32_t inode, uint8_t& goal);
  int32_t SetGoal(uint32_t inode, uint8_t goal, uint32_t& changed, uint32_t& notchanged,
                  uint32_t& notpermitted, uint32_t& quotaexceeded);
  int32_t SetGoal(uint32_t inode, uint8_t goal);
  int32_t GetTrashTime(uint32_t inode, uint32_t& trashtime);
  int32_t SetTrashTime(uint32_t inode, uint32_t trashtime, uint32_t& changed,
                       uint32_t& notchanged, uint32_t& notpermitted);
  int32_t SetTrashTime(uint32_t inode, uint32_t trashtime);
  int32_t GetAttr(uint32_t inode, uint8_t opened, TUnixAttrs& attrs);
  int32_t SetAttr(uint32_t inode, uint8_t opened, uint8_t setmask, uint8_t sugidclearmode,
                  TUnixAttrs& attrs);
  int32_t OpenCheck(uint32_t inode, uint8_t flags, TUnixAttrs& attrs);
  int32_t Truncate(uint32_t inode, bool is_open, uint64_t new_size, TUnixAttrs& attrs);

  // Listings: the answer stays in the caller's packet (PacketInit before, PacketFree after)
  // and the cursor dBuff/dLeng covers it; the decoders below walk it one entry per call.
  // Only readData true is supported (a payload left on the socket would be taken for the
  // next answer): false gives 39 without a request.
  int32_t GetDir(TMfsPkt& pkt, uint32_t inode, const uint8_t*& dBuff, uint32_t& dLeng,
                 bool readData);
  int32_t GetDirPlus(TMfsPkt& pkt, uint32_t inode, const uint8_t*& dBuff, uint32_t& dLeng,
                     bool readData);
  int32_t GetTrash(TMfsPkt& pkt, const uint8_t*& dBuff, uint32_t& dLeng, bool readData);
  int32_t GetReserved(TMfsPkt& pkt, const uint8_t*& dBuff, uint32_t& dLeng, bool readData);
  // 0 with one entry stored and the cursor moved past it; -1 at the normal end of the
  // listing (nothing left, or no cursor); kMfsListingMalformed when the rest is not a whole
  // entry (too short, a zero name length, a name holding a zero byte): the cursor then stays
  // put and every later call answers the same.
  static int32_t GetDirPlusItem(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t& inode,
                                TMfsName& name, TUnixAttrs& attrs);
  static int32_t GetTrashItem(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t& inode,
                              TMfsName& name);
  static int32_t GetReservedItem(const uint8_t*& dBuff, uint32_t& dLeng, uint32_t& inode,
                                 TMfsName& name);
  int32_t GetDetachedAttr(uint32_t inode, TUnixAttrs& attrs);
  // The path of a trash entry, zero-terminated, into path (pathSize bytes); a path that does
  // not fit gives 40 and leaves path empty.
  int32_t GetTrashPath(uint32_t inode, char* path, size_t pathSize);
  int32_t Purge(uint32_t inode);
  int32_t Undel(uint32_t inode);

  // Namespace.
  int32_t Lookup(uint32_t parent, const std::string& name, uint32_t& inode, TUnixAttrs& attrs);
  int32_t MkDir(uint32_t parent, const std::string& name, uint8_t copysgid, uint32_t& inode,
                TUnixAttrs& attrs);
  int32_t RmDir(uint32_t parent, const std::string& name);
  int32_t SymLink(uint32_t parent, const std::string& name, const std::string& path,
                  uint32_t& inode, TUnixAttrs& attrs);
  int32_t MkNod(uint32_t parent, const std::string& name, uint8_t _type, uint16_t mode,
                uint32_t rdev, uint32_t& inode, TUnixAttrs& attrs);
  // A regular file made and opened for this session in one request, where the master offers
  // it (OffersCreate); mode holds the permission bits (0: the session's file mode).
  int32_t Create(uint32_t parent, const std::string& name, uint16_t mode, uint32_t& inode,
                 TUnixAttrs& attrs);
  bool OffersCreate() const;
  int32_t Unlink(uint32_t parent, const std::string& name);
  int32_t Rename(uint32_t parent_src, const std::string& name_src, uint32_t parent_dst,
                 const std::string& name_dst, uint32_t& inode, TUnixAttrs& attrs);
  // A second name for a node (a hard link); never replaces an entry of that name (5).
  int32_t Link(uint32_t inode, uint32_t parent_dst, const std::string& name_dst,
               TUnixAttrs& attrs);
  // The link's target, zero-terminated, into path (pathSize bytes, written only on success);
  // a target that does not fit gives 40.
  int32_t ReadLink(uint32_t inode, char* path, size_t pathSize);
  int32_t FileSnapshot(uint32_t src_inode, uint32_t parent_dst, const std::string& name_dst,
                       uint8_t can_overwrite);

  // Paths below the session's root. Links in the middle of a path are always followed;
  // followSymbolicLinks decides for the last component only. outPath (may be null) receives
  // the normalised path walked last. Paths above kMfsPathMax units fail.
  bool PathRessolve(const char16_t* inpPath, std::u16string* outPath, uint32_t& parent,
                    uint32_t& inode, TUnixAttrs& attrs, bool followSymbolicLinks);
  // -1 when the directory part does not resolve, else the result of Lookup / Unlink of the
  // last name.
  int32_t FileExists(const char16_t* file_name, uint32_t& parent, uint32_t& inode,
                     TUnixAttrs& attrs);
  int32_t FileDelete(const char16_t* file_name);


  // --- chunk-server block I/O ---
  // Each speaks only on the caller's socket (never opens or closes it) and returns 0 or -1;
  // every failure is logged at MFS_LOG_ERRO. Framing and time-outs in chunkserver_io.h.
  // armed, when given, is the caller's record of the socket's time-outs, kept with the
  // socket: they are then set only when they change, not on every call.
  // Reads size bytes at offset of one chunk into buff, every piece checked by CRC-32.
  int32_t ReadBlock(TSocket cs_sock, uint64_t chunk_id, uint32_t chunk_ver, uint32_t offset,
                    uint32_t size, uint8_t* buff);
  // The same receiving through the caller's staging buffer (up to 256 KiB, kept between
  // calls): a reader that loops over a file allocates it once.
  int32_t ReadBlock(TSocket cs_sock, uint64_t chunk_id, uint32_t chunk_ver, uint32_t offset,
                    uint32_t size, uint8_t* buff, TPageBytes& staging, TTcpArmed* armed = nullptr);
  // Opens a write on the first server of the list and names the rest as its chain.
  int32_t WriteBlockInit(TSocket cs_sock, uint64_t chunk_id, uint32_t chunk_ver,
                         const THostList& chs_list, uint16_t chs_count, TTcpArmed* armed = nullptr);
  // Sends one piece within one block (offset + b_size at most 65536) with its CRC-32.
  int32_t WriteBlockData(TSocket cs_sock, uint64_t chunk_id, uint32_t write_id, uint16_t block_no,
                         uint16_t offset, const uint8_t* buff, uint32_t b_size, TTcpArmed* armed = nullptr);
  // Reads the status of the write open (write_id 0) or of a piece; skips NOPs before it.
  int32_t WriteBlockReadStatus(TSocket cs_sock, uint64_t chunk_id, uint32_t write_id, TTcpArmed* armed = nullptr);
  // What a writer with several blocks awaiting their status has received beyond the status
  // read last; one per connection (Reset when the socket changes).
  using TWriteStatusStash = TReceiveAheadBuffer<1024>;
  // The same for a writer that still awaits `due` statuses on this connection (write_id's
  // included): one receive takes what has arrived of them, never more, and the rest waits in
  // the stash for the next call. Under Wine each receive and each time-out setting costs
  // about 100 us, which one receive per block spent on 21 bytes.
  int32_t WriteBlockReadStatus(TSocket cs_sock, uint64_t chunk_id, uint32_t write_id,
                               TWriteStatusStash& stash, uint32_t due);

 protected:
  // Name resolution of FHost/FPort into FHostList (count, or below 1 on failure) and the TCP
  // connect of the master socket. Virtual so tests can stand in for other addresses.
  virtual int32_t ResolveMaster();
  virtual int32_t ConnectMaster(TSocket s, uint32_t ip, uint16_t port, uint32_t timeoutMs);

  // Reads and writes of the master socket (mfs_packet.cpp), with TcpRead's and TcpWrite's
  // results. Reads go through a small stash: one receive takes all that has arrived, so a
  // short answer's head and payload come with one system call, and what arrived beyond the
  // bytes asked for waits there for the next read. The socket's time-outs are set only when
  // they change. Under Wine each of those calls is expensive.
  int MasterRead(void* buf, uint32_t len, uint32_t timeoutMs);
  int MasterWrite(const void* buf, uint32_t len, uint32_t timeoutMs);
  // MasterWrite of a request, NOP or close, with the due release (if any) ahead of it in the
  // same send. Under FLockScWr.
  int MasterWriteAfterRelease(const void* buf, uint32_t len, uint32_t timeoutMs);
  // The message id of the next request (see FLastMsgId). Under FLockScWr.
  uint32_t NextMsgId();
  // Waits up to timeoutMs for the first bytes of an answer on FSock. With a waiting hook on
  // this thread (TExchangeWaitHook) the wait goes in quarter-second steps, the hook asked
  // between them; without one it returns kAwaitData at once and the read that follows waits.
  enum TAwait { kAwaitData, kAwaitClosed, kAwaitFailed, kAwaitLate, kAwaitEnded };
  TAwait AwaitAnswer(uint32_t timeoutMs);

  // Registration framing helpers (mfs_register.cpp, mfs_upkeep.cpp).
  int32_t ConnectTry();  // Connect without the pause after a failed try
  void CloseSocket();
  // Opens FSock to FMasterIp:FMasterPort. kDialFailed: the connect failed, was logged as
  // "can''t <verb> to mfsmaster (...)" and the socket is closed (the next address may do
  // better); kDialNoSocket: no socket could be made at all.
  enum TDialResult { kDialConnected, kDialFailed, kDialNoSocket };
  TDialResult DialMaster(const char* verb);
  void SetMasterAddress(uint32_t ip, uint16_t port);
  void LogStatus(const char* prefix, const char* unknownPrefix, uint32_t status);

  // Settings (moosefs.ini)
  std::u16string FHost;
  std::u16string FPort;
  std::u16string FPass;
  std::u16string FMD5P;
  TMD5Stamp FMD5S = {};
  std::string FPath;  // UTF-8
  std::string FInfo;  // UTF-8
  uint32_t FUID = 0;
  uint32_t FGID = 0;
  uint8_t FMeta = 0;
  uint32_t FFMode = 0644;
  uint32_t FDMODE = 0755;
  // Master in use and the granted session
  uint32_t FMasterIp = 0;
  uint16_t FMasterPort = 0;
  std::u16string FMasterIpStr;
  uint32_t FMasterVer = 0;
  TSocket FSock = INVALID_SOCK;
  // What MasterRead received beyond the bytes asked for (with the receive time-out set on
  // FSock), and the send time-out; all of it belongs to the socket in FSock and is
  // forgotten with it.
  TReceiveAheadBuffer<4096> FAhead;
  uint32_t FArmedSend = kTcpNotArmed;
  uint32_t FSessionID = 0;
  uint8_t FSesFlags = 0;
  uint32_t FRootUID = 0;
  uint32_t FRootGID = 0;
  uint32_t FMapAllUID = 0;
  uint32_t FMapAllGID = 0;
  uint8_t FMinGoal = 0;
  uint8_t FMaxGoal = 0;
  uint32_t FMinTrashTime = 0;
  uint32_t FMaxTrashTime = 0;
  bool FConnected = false;  // guarded by FLockConn
  // Tries of Connect in a row that failed on a session that had reached its master, and when
  // the last one ended (guarded by FLockScWr).
  uint32_t FFailedTries = 0;
  std::chrono::steady_clock::time_point FLastFailedTry;
  TCriticalSection FLockScWr;
  TCriticalSection FLockTime;
  TCriticalSection FLockConn;
  uint32_t FSockTimeWr = 0;  // guarded by FLockTime
  bool FSpaceKnown = false;   // the last StatFs figure and its time, guarded by FLockTime
  int64_t FSpaceAvail = 0;
  uint32_t FSpaceTick = 0;
  // Pipelined: while gathering, requests are only noted in FPipeBytes; while replaying,
  // each request must match the bytes there at FPipeAt, already sent. Guarded by FLockScWr.
  enum TPipeMode { kPipeOff, kPipeGather, kPipeReplay };
  TPipeMode FPipeMode = kPipeOff;
  std::vector<uint8_t> FPipeBytes;
  size_t FPipeAt = 0;
  // Message ids: the last one given (never 0, the id of the master's own messages), and
  // those given while gathering, handed out again in the same order in the replay so each
  // request's bytes match. Guarded by FLockScWr.
  uint32_t FLastMsgId = 0;
  std::vector<uint32_t> FPipeIds;
  size_t FPipeIdAt = 0;
  std::vector<uint32_t> FOpenInodes;  // guarded by FLockScWr; one entry per open
  bool FReleaseDue = false;           // guarded by FLockScWr
  std::unique_ptr<TMfsNopThread> FNopThread;
  std::u16string FConnName;
  THostList FHostList = {};
  int32_t FHostListSize = 0;
  TMfsLogger* FLogger = nullptr;  // borrowed
  TMfsTimeouts FTimeouts;
  TSocketPool FCsPool{kChunkServerKeepMs};
};

}  // namespace mfs
