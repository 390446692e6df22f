/*
 * Registers the GIF and ANI classes with the picture loader under a call count. Only the first
 * RegisterPictureFormats installs the cursors, extensions and GIF clipboard format. Only the
 * UnregisterPictureFormats that brings the count back to zero removes both classes, and an
 * unregister at zero is ignored.
 */
#include "imaging/ani_image.h"
#include "imaging/gif_image.h"
#include "imaging/picture_utils.h"
#include "toolkit/graphics_picture.h"

namespace imaging {

namespace {
int registrations = 0;
}

void RegisterPictureFormats() {
  if (registrations++ > 0) return;
  InstallPictureCursors();
  toolkit::TPictureLoader::RegisterFileFormat("gif", "CompuServe GIF Image", toolkit::TGraphicClass::Of<TGIFImage>());
  toolkit::TPictureLoader::RegisterClipboardFormat(TGIFImage::ClipboardFormat(), toolkit::TGraphicClass::Of<TGIFImage>());
  toolkit::TPictureLoader::RegisterFileFormat("ani", "ANI Image", toolkit::TGraphicClass::Of<TAniImage>());
}

void UnregisterPictureFormats() {
  if (registrations == 0 || --registrations > 0) return;
  toolkit::TPictureLoader::UnregisterGraphicClass(typeid(TGIFImage));
  toolkit::TPictureLoader::UnregisterGraphicClass(typeid(TAniImage));
}

}  // namespace imaging
