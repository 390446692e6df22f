#pragma once
// The system's reason for a failed call, in French, as the operators' system gives it.
#include <string>

namespace toolkit {

// The French text of an errno value; an unknown value gives "Erreur système " and the number.
std::string SysErrorMessage(int code);

}  // namespace toolkit
