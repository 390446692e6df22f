// The archiver's own questions on screen. Both live in this one file, so a program that
// provides them itself (prompts_unattended.cpp) never pulls it from the library.
#include "zip/prompts.h"

namespace zip {

int AskUser(const std::string& text, toolkit::TMsgDlgButtons buttons) {
  return toolkit::MessageDlg(text, toolkit::mtConfirmation, buttons);
}

bool QueryUser(const std::string& caption, const std::string& prompt, std::string& value) {
  return toolkit::InputQuery(caption, prompt, value);
}

}  // namespace zip
