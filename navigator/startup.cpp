/*
 * Creates the navigator's eight forms through the application in a fixed order, skipping Form4.
 * The first form created becomes the application's main form, so moving Form1 changes which window
 * that is.
 */
#include "navigator/startup.h"

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/dialer_window.h"
#include "navigator/guide_window.h"
#include "navigator/instruction_windows.h"
#include "navigator/main_window.h"
#include "toolkit/application.h"

namespace navigator {

void CreateNavigatorWindows() {
  toolkit::Application->CreateForm(Form1);
  toolkit::Application->CreateForm(Form2);
  toolkit::Application->CreateForm(Form3);
  toolkit::Application->CreateForm(Form5);
  toolkit::Application->CreateForm(Form6);
  toolkit::Application->CreateForm(Form7);
  toolkit::Application->CreateForm(Form8);
  toolkit::Application->CreateForm(Form9);
}

}  // namespace navigator
