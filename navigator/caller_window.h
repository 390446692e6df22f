#pragma once
// The caller pop-up: who is calling (its caption is the caller's number).
#include "toolkit/forms.h"

namespace navigator {

class TForm5 : public toolkit::TForm {
 public:
  explicit TForm5(toolkit::TComponent* owner);
};

extern TForm5* Form5;

}  // namespace navigator
