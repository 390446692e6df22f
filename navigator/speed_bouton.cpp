/*
 * Raises OnMouseover and OnMouseOut after the base button has handled the pointer entering or
 * leaving it.
 */
#include "navigator/speed_bouton.h"

namespace navigator {

TSpeedBouton::TSpeedBouton(toolkit::TComponent* owner) : TSpeedButton(owner) {}

void TSpeedBouton::MouseEnter() {
  TSpeedButton::MouseEnter();
  toolkit::DispatchEvent(this, OnMouseover, this);
}

void TSpeedBouton::MouseLeave() {
  TSpeedButton::MouseLeave();
  toolkit::DispatchEvent(this, OnMouseOut, this);
}

}  // namespace navigator
