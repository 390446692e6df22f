#pragma once
// The dialer: the current client's numbers, dialled through the main window (caption: the client).
#include "toolkit/forms.h"

namespace navigator {

class TForm3 : public toolkit::TForm {
 public:
  explicit TForm3(toolkit::TComponent* owner);
};

extern TForm3* Form3;

}  // namespace navigator
