#pragma once
// A flat speed button that also tells when the mouse pointer enters and leaves it.
#include "toolkit/controls.h"

namespace navigator {

class TSpeedBouton : public toolkit::TSpeedButton {
 public:
  explicit TSpeedBouton(toolkit::TComponent* owner);

  toolkit::TNotifyEvent OnMouseover;  // the pointer entered the button
  toolkit::TNotifyEvent OnMouseOut;   // the pointer left it

 protected:
  // The button draws its hover state first, then the handler runs.
  void MouseEnter() override;
  void MouseLeave() override;
};

}  // namespace navigator
