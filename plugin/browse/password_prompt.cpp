/*
 * Asks for a connection's password through the host's request callback and gives its digest to the
 * session, keeping it in moosefs.ini when the connection has a section there.
 */
#include "browse/password_prompt.h"

#include "connections/conn_store.h"
#include "frame/language.h"
#include "frame/state.h"

namespace dolmen {

namespace {

constexpr int kPasswordMaxLen = 64;

}  // namespace

bool PromptPassword(mfs::TMfsClient& session, const std::u16string& connName) {
  const HostCallbacks cb = Callbacks();
  if (!cb.requestW) return false;
  wchar_t title[] = L"MooseFS";
  wchar_t english[] = L"Password";
  wchar_t polish[] = L"Has\u0142o";
  wchar_t answer[kPasswordMaxLen + 1] = {};
  if (!cb.requestW(PluginNumber(), kRequestPassword, title, IsPolish() ? polish : english, answer,
                   kPasswordMaxLen))
    return false;
  // The host is told 64 units and the buffer has one more, so the answer always ends inside it.
  answer[kPasswordMaxLen] = 0;  // whatever the host wrote, the answer ends here
  const std::u16string digest =
      PasswordDigest(std::u16string(reinterpret_cast<const char16_t*>(answer)));
  session.SetMD5P(digest);
  const std::u16string ini = ConnIniPath();
  if (IniHasSection(ini, connName)) {
    // A failed write only shows an error box: the session already holds the digest, so returning
    // true still lets the listing retry.
    if (!IniPut(ini, connName, u"md5p", digest) || !IniDeleteKey(ini, connName, u"pass"))
      ShowIniWriteFailed(ini);
  }
  return true;
}

}  // namespace dolmen
