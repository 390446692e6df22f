#include "navigator/caller_window.h"

namespace navigator {

TForm5* Form5 = nullptr;

TForm5::TForm5(toolkit::TComponent* owner) : TForm(owner) {
  SetName("Form5");
  SetCaption("");
  SetBounds(0, 0, 289, 200);
  SetFormStyle(toolkit::fsStayOnTop);
}

}  // namespace navigator
