#pragma once
// The questions the archiver asks the user itself when no handler answers them. They are asked
// on screen through the toolkit's dialogs unless the program sets other prompts: a program with
// no one to answer (the extraction benchmark) sets UnattendedPrompts(), which dismisses each as
// a dialog closed without an answer.
#include <functional>
#include <string>

#include "toolkit/dialogs.h"

namespace zip {

struct TPrompts {
  // A confirmation offering these buttons; the modal result (toolkit::mrNone when dismissed).
  std::function<int(const std::string& text, toolkit::TMsgDlgButtons buttons)> Ask;
  // A line of text; false when dismissed.
  std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)> Query;
};

// The toolkit's dialogs (the default).
TPrompts DialogPrompts();
// Every question dismissed: no overwrite, the member skipped, the batch aborted, the volume
// request cancelled.
TPrompts UnattendedPrompts();
// Sets the prompts the archiver asks with (a missing one is dismissed); returns the previous ones.
TPrompts SetPrompts(TPrompts prompts);

// Asks through the prompts set.
int AskUser(const std::string& text, toolkit::TMsgDlgButtons buttons);
bool QueryUser(const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace zip
