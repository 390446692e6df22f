#include "navigator/guide_window.h"

namespace navigator {

TForm2* Form2 = nullptr;

TForm2::TForm2(toolkit::TComponent* owner) : TForm(owner) {
  SetName("Form2");
  SetCaption("");
  SetBounds(0, 0, 547, 354);
}

}  // namespace navigator
