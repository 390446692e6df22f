#pragma once
// The form-state saver: keeps the settings controls of the windows that hold one (those whose
// component names contain "_") in "serie.ini" in the program's folder. The saver of the first
// window created (the main window) also saves everything when that window closes.
#include <string>

#include "toolkit/component.h"
#include "toolkit/forms.h"

namespace navigator {

class TSvgEditIni : public toolkit::TComponent {
 public:
  explicit TSvgEditIni(toolkit::TComponent* owner);
  ~TSvgEditIni() override;

  // Which kinds of controls the window keeps.
  bool SauveEdit = true;
  bool SauveDateTimePicker = true;
  bool SauveCheckBox = true;
  bool SauveRadioButton = true;
  bool SauveSpinEdit = true;
  bool SauveMemo = false;
  bool SauveRichEdit = false;
  bool SauveComboBox = true;
  bool SauveListBox = true;
  bool SauveStringGrid = false;

  void Loaded() override;
  void FormCloseHook(toolkit::TObject* Sender, toolkit::TCloseAction& Action);
  // Writes every window holding a saver. A failure is reported once, in one error box.
  void SaveAll();
  // Reads them back; a missing key leaves the control as it is.
  void RestoreAll();

  // "serie.ini" in the program's folder.
  static std::string FileName();

 private:
  toolkit::TForm* HookedForm = nullptr;
  toolkit::TCloseEvent PreviousOnClose;
};

}  // namespace navigator
