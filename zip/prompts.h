#pragma once
// The questions the archiver asks the user itself when no handler answers them. The zip
// library asks through the toolkit's dialogs (prompts_dialogs.cpp). A program without a
// window that only extracts (the extraction benchmark) links the zip_unattended object
// ahead of the library instead: every question is then dismissed, as a dialog closed
// without an answer, and the program does not load the GUI libraries at all.
#include <string>

#include "toolkit/dialogs.h"

namespace zip {

// A confirmation offering these buttons; the modal result (toolkit::mrNone when dismissed).
int AskUser(const std::string& text, toolkit::TMsgDlgButtons buttons);
// A line of text; false when dismissed.
bool QueryUser(const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace zip
