// The password prompt of a listing: asked through the host's request callback when the
// master wants a password the session lacks or refuses the one it has.
#pragma once

#include <string>

#include "session/mfs_client.h"

namespace dolmen {

// Asks the user; on an answer the session takes the digest of the trimmed answer for its
// next registration, and a connection that has a section in moosefs.ini keeps it there as
// "md5p" (its plain "pass" removed, since a plain password would win over the digest).
// False when the user cancelled (or the host gave no callback).
bool PromptPassword(mfs::TMfsClient& session, const std::u16string& connName);

}  // namespace dolmen
