#pragma once
// The instructions window and the white and yellow pages search windows.
#include "toolkit/forms.h"

namespace navigator {

// The secretariat instructions page of the Orvela server.
class TForm6 : public toolkit::TForm {
 public:
  explicit TForm6(toolkit::TComponent* owner);
};

// White pages search (persons).
class TForm7 : public toolkit::TForm {
 public:
  explicit TForm7(toolkit::TComponent* owner);
};

// Yellow pages search (businesses).
class TForm8 : public toolkit::TForm {
 public:
  explicit TForm8(toolkit::TComponent* owner);
};

extern TForm6* Form6;
extern TForm7* Form7;
extern TForm8* Form8;

}  // namespace navigator
