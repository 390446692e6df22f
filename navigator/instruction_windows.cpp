#include "navigator/instruction_windows.h"

namespace navigator {

TForm6* Form6 = nullptr;
TForm7* Form7 = nullptr;
TForm8* Form8 = nullptr;

TForm6::TForm6(toolkit::TComponent* owner) : TForm(owner) {
  SetName("Form6");
  SetCaption("Consignes sécrétariat");
  SetBounds(0, 0, 743, 480);
  SetPosition(toolkit::poDesktopCenter);
}

TForm7::TForm7(toolkit::TComponent* owner) : TForm(owner) {
  SetName("Form7");
  SetCaption("Pages blanches");
  SetBounds(0, 0, 308, 269);
}

TForm8::TForm8(toolkit::TComponent* owner) : TForm(owner) {
  SetName("Form8");
  SetCaption("Pages Jaunes");
  SetBounds(0, 0, 308, 270);
}

}  // namespace navigator
