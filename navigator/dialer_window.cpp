#include "navigator/dialer_window.h"

namespace navigator {

TForm3* Form3 = nullptr;

TForm3::TForm3(toolkit::TComponent* owner) : TForm(owner) {
  SetName("Form3");
  SetCaption("");
  SetBounds(0, 0, 420, 300);
}

}  // namespace navigator
