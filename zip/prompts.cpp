#include "zip/prompts.h"

#include <utility>

namespace zip {

namespace {
TPrompts& Current() {
  static TPrompts prompts = DialogPrompts();
  return prompts;
}
}  // namespace

TPrompts UnattendedPrompts() {
  TPrompts p;
  p.Ask = [](const std::string&, toolkit::TMsgDlgButtons) { return toolkit::mrNone; };
  p.Query = [](const std::string&, const std::string&, std::string&) { return false; };
  return p;
}

TPrompts SetPrompts(TPrompts prompts) {
  return std::exchange(Current(), std::move(prompts));
}

int AskUser(const std::string& text, toolkit::TMsgDlgButtons buttons) {
  const TPrompts p = Current();  // a copy: a prompt may set others while it runs
  return p.Ask ? p.Ask(text, buttons) : toolkit::mrNone;
}

bool QueryUser(const std::string& caption, const std::string& prompt, std::string& value) {
  const TPrompts p = Current();  // a copy: a prompt may set others while it runs
  return p.Query ? p.Query(caption, prompt, value) : false;
}

}  // namespace zip
