#pragma once
// Text received in Windows-1252 (a server's page, a downloaded file) shown in a memo.
#include "toolkit/classes.h"
#include "toolkit/controls.h"

namespace toolkit {

// Replaces the memo's lines with those of the stream's bytes, read as Windows-1252 and broken at
// CR LF, CR or LF (a break at the very end starts no further line). An empty stream shows "0".
void LoadMemoFromWin1252(TCustomMemo* memo, TMemoryStream& stream);

}  // namespace toolkit
