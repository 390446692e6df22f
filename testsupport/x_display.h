#pragma once
// Tests of windows on a real X server with a real window manager: the test starts Xvfb (on a
// display number the server picks itself) and openbox at one of the operators' screen sizes,
// and runs the same test again in its own program on that display; there the test reads what
// the X server shows.
#include <QRect>
#include <QRgb>

#include <string>
#include <vector>

class QWidget;

namespace testsupport {

// True in the program that RunOnXDisplay runs on the display.
bool OnXDisplay();

// Starts Xvfb and openbox at size ("1024x768"), runs the current test again on them
// (QT_QPA_PLATFORM=xcb), stops both and reports a failure unless the test passed there.
void RunOnXDisplay(const std::string& size);

// What the X server shows of the widget, compared with the widget's own drawing: the share of
// its pixels that differ, leaving out the parts in skip (in the widget's coordinates).
double ShownOtherwise(QWidget* widget, const std::vector<QRect>& skip = {});

// Pixels of that colour (give or take a little) the X server shows where the widget is,
// leaving out the parts in skip.
long ShownInColour(QWidget* widget, QRgb colour, const std::vector<QRect>& skip = {});

// The widget's place on the screen.
QRect OnScreen(QWidget* widget);

}  // namespace testsupport
