#pragma once
// Text files the navigator appends lines to (the CSTA journal, the agent-state command files),
// and the input-output error their failures raise.
#include <string>

#include "toolkit/exception.h"

namespace navigator {

class EInOutError : public toolkit::Exception {
 public:
  EInOutError(int code, const std::string& message) : Exception(message), ErrorCode(code) {}
  int ErrorCode;
};

// Opens fileName for appending (creating it when it does not exist, never truncating it),
// writes text and CR LF, and closes it: the line goes in whole or not at all (a write that
// fails, a full disk, leaves the file as long as it was). Any failure raises EInOutError, whose
// message gives the system's reason in French and the file's path.
void AppendTextLine(const std::string& fileName, const std::string& text);

}  // namespace navigator
