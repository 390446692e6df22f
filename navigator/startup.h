#pragma once
// The navigator's windows, created in their fixed order.

namespace navigator {

// Creates the eight windows, the main window first so that it is the application's main form:
// main window, guide, dialer, caller pop-up, instructions, white pages, yellow pages, CSTA monitor.
void CreateNavigatorWindows();

}  // namespace navigator
