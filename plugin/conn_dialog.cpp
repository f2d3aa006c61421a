// The connection dialog (not built yet: the editor does nothing so far).
#include "conn_dialog.h"

namespace dolmen {

void EditConnection(HWND, const std::u16string&, const std::u16string&) {}

}  // namespace dolmen
