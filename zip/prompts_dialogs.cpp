// The archiver's own questions on screen, through the toolkit's dialogs.
#include "zip/prompts.h"

namespace zip {

TPrompts DialogPrompts() {
  TPrompts p;
  p.Ask = [](const std::string& text, toolkit::TMsgDlgButtons buttons) {
    return toolkit::MessageDlg(text, toolkit::mtConfirmation, buttons);
  };
  p.Query = [](const std::string& caption, const std::string& prompt, std::string& value) {
    return toolkit::InputQuery(caption, prompt, value);
  };
  return p;
}

}  // namespace zip
