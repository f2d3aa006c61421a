// The properties dialog (resource 101): owner and group ids, the nine permission bits and
// the goal of one entry. It talks to no server: the caller reads the attributes and the goal
// before and applies what changed afterwards.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/mfs_const.h"

namespace dolmen {

constexpr int kAttrDialogId = 101;
constexpr int kAttrUidEdit = 1031;
constexpr int kAttrGidEdit = 1032;
constexpr int kAttrModeBoxFirst = 3001;  // 3001..3009: owner rwx, group rwx, other rwx
constexpr int kAttrGoalButtonBase = 4000;  // 4000 + g: the button of goal g, g = 1..9
constexpr int kAttrEditLimit = 9;

// SetAttr mask bits of what the user changed.
constexpr uint8_t kSetMaskMode = 0x02;
constexpr uint8_t kSetMaskUid = 0x04;
constexpr uint8_t kSetMaskGid = 0x08;

// Runs the dialog modally over parent. Returns true when the user pressed OK; then setmask
// holds what changed (uid 4, gid 8, mode 2 only when one of the nine permission bits
// differs; every other bit of attr_mode is kept) and attrs the new values, and goal the goal
// of the button the user left selected (unchanged when none is). On Cancel or a failure to
// show the dialog setmask is 0 and attrs and goal are untouched. Goal buttons outside
// minGoal..maxGoal are disabled.
bool ShowAttrDialog(HWND parent, mfs::TUnixAttrs& attrs, uint8_t& setmask, uint8_t& goal,
                    uint8_t minGoal, uint8_t maxGoal);

// The dialog procedure (lParam of WM_INITDIALOG points at the dialog's values).
INT_PTR CALLBACK AttrDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace dolmen
