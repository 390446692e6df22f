#pragma once
// The guide window: the guide texts of the current client (its caption is the client's name).
#include "toolkit/forms.h"

namespace navigator {

class TForm2 : public toolkit::TForm {
 public:
  explicit TForm2(toolkit::TComponent* owner);
};

extern TForm2* Form2;

}  // namespace navigator
