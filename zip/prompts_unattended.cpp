// The archiver's own questions in a program with no one to answer them: each is dismissed,
// so the archiver takes the answer of a closed dialog (no overwrite, the member skipped, the
// batch aborted, the volume request cancelled).
#include "zip/prompts.h"

namespace zip {

int AskUser(const std::string&, toolkit::TMsgDlgButtons) { return toolkit::mrNone; }

bool QueryUser(const std::string&, const std::string&, std::string&) { return false; }

}  // namespace zip
