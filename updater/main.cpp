// The updater program: the application titled "Mise à jour", its one window, the message loop.
#include <QApplication>

#include "imaging/ani_image.h"
#include "toolkit/application.h"
#include "updater/update_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The picture formats register with the picture loader before any window exists.
  imaging::RegisterPictureFormats();
  toolkit::Application->Initialize();
  toolkit::Application->SetTitle("Mise à jour");
  toolkit::Application->CreateForm(updater::Form1);
  toolkit::Application->Run();
  return 0;
}
