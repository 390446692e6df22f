#include "navigator/csta_window.h"

#include "navigator/svg_edit_ini.h"

namespace navigator {

TForm9* Form9 = nullptr;

TForm9::TForm9(toolkit::TComponent* owner) : TForm(owner) {
  SetName("Form9");
  SetCaption("CSTA DRUVANE");
  SetBounds(0, 0, 640, 480);
  // Its saver keeps edits, date pickers, check boxes, radio buttons and spin edits.
  SvgEditIni1 = Create<TSvgEditIni>();
  SvgEditIni1->SetName("SvgEditIni1");
  SvgEditIni1->SauveComboBox = false;
  SvgEditIni1->SauveListBox = false;
}

}  // namespace navigator
