// "properties" on an entry: its owner, group, mode and goal in the properties dialog, and
// afterwards exactly what the user changed sent to the master.
#include "edit/attr_dialog.h"
#include "edit/execute_verbs.h"
#include "frame/msgbox.h"
#include "frame/wfx_api.h"

namespace dolmen {

namespace {

constexpr int32_t kStatusNotPermitted = 1;
constexpr int32_t kStatusQuotaExceeded = 34;

// A change the user confirmed that did not reach the master is said so: a lost connection
// shows the connect box, a refusal its status.
bool SentOrBox(int32_t result) {
  if (result >= 0) return StatusOrBox(result);
  ShowCantConnect();
  return false;
}

void ApplyAttrChanges(mfs::TMfsClient& session, uint32_t inode, uint8_t setmask,
                      mfs::TUnixAttrs& attrs) {
  if (setmask == 0 || !ConnectOrBox(session)) return;
  SentOrBox(session.SetAttr(inode, 0, setmask, 0, attrs));
}

// The master answers a goal change with counters: nodes it could not change are an error
// the user must see, not a success.
void ApplyGoalChange(mfs::TMfsClient& session, uint32_t inode, uint8_t goal) {
  if (!ConnectOrBox(session)) return;
  uint32_t changed = 0, notChanged = 0, notPermitted = 0, quotaExceeded = 0;
  const int32_t status =
      session.SetGoal(inode, goal, changed, notChanged, notPermitted, quotaExceeded);
  if (!SentOrBox(status)) return;
  if (notPermitted != 0)
    ShowMfsError(kStatusNotPermitted);
  else if (quotaExceeded != 0)
    ShowMfsError(kStatusQuotaExceeded);
}

}  // namespace

int ShowEntryProperties(HWND mainWin, const EntryTarget& t) {
  mfs::TMfsClient* session = SessionOrBox(t.connName);
  if (!session) return kFsExecError;
  if (session->Meta()) return kFsExecOk;
  if (!ConnectOrBox(*session)) return kFsExecError;
  // A link shows its own properties.
  uint32_t parent = 0, inode = 0;
  mfs::TUnixAttrs attrs;
  if (!session->PathRessolve(t.path.c_str(), nullptr, parent, inode, attrs, false) ||
      inode == 0)
    return kFsExecError;
  uint8_t goalRead = 0;
  if (session->GetGoal(inode, goalRead) != 0) return kFsExecError;

  uint8_t setmask = 0;
  uint8_t goal = goalRead;
  if (!ShowAttrDialog(mainWin, attrs, setmask, goal, session->MinGoal(), session->MaxGoal()))
    return kFsExecOk;
  ApplyAttrChanges(*session, inode, setmask, attrs);
  if (goal != goalRead) ApplyGoalChange(*session, inode, goal);
  return kFsExecOk;
}

}  // namespace dolmen
