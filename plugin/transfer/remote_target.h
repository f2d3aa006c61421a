// The remote side of a copy: names split from the host's form, the folder a new file goes
// into, and a new remote file that takes its name only when the copy commits it and removes
// itself otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "session/mfs_client.h"

namespace dolmen {

// MooseFS statuses the copies tell apart.
constexpr int32_t kMfsNoSuchFile = 3;
constexpr int32_t kMfsFileExists = 5;

// A host name "\connection\path" split, the path normalised (slash-separated, no trailing
// slash). False for a name without the leading backslash, one too long for the buffers, one
// whose path has no UTF-8 form (refused with its box), and one that names only a connection.
struct TransferName {
  std::u16string conn;
  std::u16string path;
};
bool SplitTransferName(const char16_t* hostName, TransferName& out);

// The folder part and last name of a path inside a connection; the folder is resolved
// following symbolic links (as a listing does), the last name is left as it is.
struct RemoteTarget {
  uint32_t dir = 0;      // inode of the folder
  std::string name;      // last component, UTF-8
  bool exists = false;   // the folder holds an entry of that name
  uint32_t inode = 0;    // that entry (links not followed)
  mfs::TUnixAttrs attrs;
};
// False when the folder does not resolve (or the name is not one a master takes). alongside,
// when given, runs as a pipeline step beside the look-up of the last name, with the folder.
// A look-up whose answer was lost is waited out; stopping, when given, is asked during its
// pauses (the host's progress and abort), and a wait it ended shows no box.
bool ResolveTarget(mfs::TMfsClient& session, const std::u16string& path, RemoteTarget& out,
                   const std::function<void(uint32_t dir)>& alongside = nullptr,
                   const std::function<bool()>& stopping = nullptr);

// A file a copy creates in a folder. It is written under a temporary name beside the target
// and takes the target's name only in Commit, once every byte is in, so a copy that fails at
// any point (the master's loss included) leaves no file of its own under that name. Unless
// committed, the destructor releases it and removes it for good (trash time 0, then unlink),
// also when the answer to its creation was lost: the name is ours, so the file under it is
// the one this copy made. A removal the master is not there for is left to the session,
// which makes it once the master answers again (the call does not wait for it).
class NewRemoteFile {
 public:
  NewRemoteFile(mfs::TMfsClient& session, uint32_t dir, std::string name, bool replace);
  // Folder and name given later: by CreateAlongside and Target.
  explicit NewRemoteFile(mfs::TMfsClient& session) : NewRemoteFile(session, 0, std::string(), false) {}
  ~NewRemoteFile();
  NewRemoteFile(const NewRemoteFile&) = delete;
  NewRemoteFile& operator=(const NewRemoteFile&) = delete;

  // A regular file with the session's mode under a temporary name: made and opened in one
  // request where the master offers that, else only made; the master's status on failure.
  int32_t Create();
  // One Create in folder dir as a pipeline step beside other requests; CreateOpened later
  // makes only what it did not. A refused copy leaves it to the destructor.
  void CreateAlongside(uint32_t dir);
  // replace: the name holds an entry to replace; overwrite: one that takes the name meanwhile
  // may be replaced too (TakeTargetNameOrReplace).
  void Target(std::string name, bool replace, bool overwrite) {
    FName = std::move(name);
    FReplace = replace;
    FOverwrite = overwrite;
  }
  // OpenCheck for writing; the status on failure. The file is then held open until Release.
  int32_t OpenForWrite();
  void Release();
  // Create and OpenForWrite, with the box of the step that failed; false then (a write
  // error for the copy). stopping is asked while a create whose answer was lost is waited
  // out; a wait it ended shows no box.
  bool CreateOpened(const std::function<bool()>& stopping = nullptr);
  // Gives this file up (removed as the destructor removes it) and makes and opens a fresh one
  // under a new temporary name in the same folder, for the same target: CreateOpened's
  // result.
  bool Renew(const std::function<bool()>& stopping = nullptr);
  // Gives the file the target's name (TakeTargetNameOrReplace); the status on failure, and
  // the file is removed then (5: another entry took the name and stays). After success the file is the user's. before, when given, is a
  // pipeline step sent in the same round trip just ahead of the naming; stopping is asked
  // while a lost master is waited out.
  int32_t Commit(const mfs::TMfsClient::TPipelineStep& before = nullptr,
                 const std::function<bool()>& stopping = nullptr);

  uint32_t inode() const { return FInode; }
  const mfs::TUnixAttrs& attrs() const { return FAttrs; }

 private:
  int32_t CreateOnce();  // under FCreatedName, with the session's write lock held
  // After a create whose answer was lost: the name tells once the master is back (the file
  // there is ours, made by this try), or the create is asked again. The create's status.
  int32_t SettleCreate(const std::function<bool()>& stopping);
  // Removes the file under FCreatedName (this inode when known), now when the master
  // answers, else handed to the session for when it answers again.
  void RemoveLeftover();
  bool FCreateLost = false;  // the last create's answer never came
  static constexpr int32_t kNotTried = INT32_MIN;
  int32_t FAlongside = kNotTried;  // the status of CreateAlongside
  mfs::TMfsClient& FSession;
  uint32_t FDir;
  std::string FName;
  std::string FCreatedName;
  bool FReplace;
  bool FOverwrite = false;
  uint32_t FInode = 0;
  mfs::TUnixAttrs FAttrs;
  bool FOpen = false;
  bool FCommitted = false;
  bool FNamingLost = false;  // Commit failed with no answer: the name may hold the file
};

// Gives the entry `inode`, made under the temporary name `temp` in folder `dir`, the name
// `name`: by a rename over the entry it replaces, or, for a new one, by a second link (which
// refuses a name taken meanwhile, status 5) and, once that is made, the unlink of the
// temporary name. When the link to the master drops on the way, the names tell once it is
// back whether the step was made, and a file still under its temporary name is named again,
// within the one bound of a fault's wait, whose pauses ask stopping (`inode` 0: not known,
// taken as not made). The master's status.
int32_t TakeTargetName(mfs::TMfsClient& session, uint32_t dir, const std::string& temp,
                       uint32_t inode, const std::string& name, bool replace,
                       const mfs::TMfsClient::TPipelineStep& before = nullptr,
                       const std::function<bool()>& stopping = nullptr);
// The same for a copy that may replace what it finds (overwrite): a name that was free at the
// target check and taken meanwhile by a file or a link is then replaced (two copies of one
// name at once: the later wins); 5 stays otherwise (without overwrite, or a folder there).
int32_t TakeTargetNameOrReplace(mfs::TMfsClient& session, uint32_t dir, const std::string& temp,
                                uint32_t inode, const std::string& name, bool replace,
                                bool overwrite,
                                const mfs::TMfsClient::TPipelineStep& before = nullptr,
                                const std::function<bool()>& stopping = nullptr);

// The result of a copy whose naming (Commit) failed with `status`: 4, with the MooseFS error
// box of a status the master gave (a sticky folder's or a quota's refusal, say); a link lost
// shows none, nor does a name another client took meanwhile.
int NamingFailed(int32_t status);

// True when the last name of `path` is one a master can take (at most 255 bytes of UTF-8);
// otherwise the box of a refused create has been shown. Checked before anything is made or
// sent: such a name would be refused only at the naming, after the whole copy.
bool NewNameFitsOrBox(const std::u16string& path);

// A remote file opened for reading and held open until Release or the end of its scope.
class OpenedForRead {
 public:
  explicit OpenedForRead(mfs::TMfsClient& session) : FSession(session) {}
  ~OpenedForRead() { Release(); }
  OpenedForRead(const OpenedForRead&) = delete;
  OpenedForRead& operator=(const OpenedForRead&) = delete;
  // OpenCheck for reading; attrs get the master's latest attributes.
  int32_t Open(uint32_t inode, mfs::TUnixAttrs& attrs);
  void Release();

 private:
  mfs::TMfsClient& FSession;
  uint32_t FInode = 0;
};

// A name for an entry a copy makes before it takes the target's name, unique within this
// process and short enough for any folder.
std::string TemporaryName();

}  // namespace dolmen
