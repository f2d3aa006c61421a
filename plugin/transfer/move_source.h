// The last step of a move: its source goes only while the source's path still names the entry
// that was copied, and the move is done only once that entry is no longer under the path.
#pragma once

#include <cstdint>
#include <string>

#include "session/mfs_client.h"

namespace dolmen {

// Unlinks `path` (slash-separated, inside the session's connection) when its last name still
// names `inode`, the entry the move copied: as it is, or, when the copy `followed` a link
// there, through that link (the link goes then). Whatever holds the name
// instead (another client renamed the source away and made a new entry there) was never
// copied and stays; the copied entry no longer under its path counts as done. A master lost
// on the way is waited out (one bound, growing pauses) with the host's progress reported at
// `percent` for source and target, and an answer lost on the way is settled by looking once
// the master is back. A file result: 0 done, 5 aborted while waiting, else `failed` with the
// box of its cause (the master's refusal, or no master within the bound).
int RemoveMovedSource(mfs::TMfsClient& session, const std::u16string& path, uint32_t inode,
                      bool followed, const char16_t* source, const char16_t* target, int percent,
                      int failed);

}  // namespace dolmen
