#pragma once
// The CSTA monitor window: the two monitored extensions and their journal.
#include "toolkit/forms.h"

namespace navigator {

class TSvgEditIni;

class TForm9 : public toolkit::TForm {
 public:
  explicit TForm9(toolkit::TComponent* owner);
  TSvgEditIni* SvgEditIni1;
};

extern TForm9* Form9;

}  // namespace navigator
