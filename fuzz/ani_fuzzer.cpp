// Animated cursors: the input is the file. The animation is stepped through, the picture is
// saved, and what was saved must load again with as many steps.
#include <cstddef>
#include <cstdint>

#include "fuzz/support.h"
#include "imaging/ani_image.h"
#include "toolkit/classes.h"
#include "toolkit/graphics_bitmap.h"
#include "toolkit/graphics_picture.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::StartApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  imaging::TAniImage ani;
  if (!fuzzsupport::LoadPicture(ani, data, size)) return 0;
  for (int i = 0; i < ani.IconCount(); ++i) ani.Icons(i);
  // Each step is drawn as the animation shows it: the icon's own bytes are parsed again there.
  toolkit::TBitmap target(48, 48);
  toolkit::TCanvas canvas(target);
  for (int step = 0; step < ani.StepCount() && step < 64; ++step) {
    ani.SetCurrentIndex(step);
    imaging::TIconFrame* f = ani.Frames(step);
    if (!f) __builtin_trap();
    ani.TimerInterval();
    ani.Draw(canvas, toolkit::TRect{0, 0, 48, 48});
  }
  ani.Width();
  ani.Height();
  toolkit::TMemoryStream out;
  try {
    ani.SaveToStream(out);
  } catch (const toolkit::Exception&) {
    return 0;
  }
  out.SetPosition(0);
  imaging::TAniImage again;
  again.LoadFromStream(out);  // what the class wrote, it must read
  if (again.StepCount() != ani.StepCount()) __builtin_trap();
  return 0;
}
