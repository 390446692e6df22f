/*
 * Maps clipboard format numbers to private MIME types, draws onto a TBitmap pixel by pixel through
 * TCanvas, and supplies the TGraphic defaults together with its bitmap and icon classes. Every
 * change to a graphic goes through Changed, which sets Modified and then fires OnChange. One
 * registry, guarded by a single mutex, holds the file extensions, clipboard classes and clipboard
 * format names for all picture loaders. A loader creates the registered class for a file or
 * clipboard format and replaces its graphic only once the load has succeeded.
 */
#include "toolkit/graphics_picture.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace toolkit {

// ---- clipboard --------------------------------------------------------------------------------

namespace {
// Each format number gets its own MIME type, so format 2 becomes
// "application/x-toolkit-clipboard-2" and never meets another program's types.
QString MimeOf(unsigned format) { return QStringLiteral("application/x-toolkit-clipboard-%1").arg(format); }
}  // namespace

void ClipboardClear() { QGuiApplication::clipboard()->clear(); }

void ClipboardAdd(unsigned format, const std::string& data) {
  // The clipboard owns the current data object and drops it when a new one is set, so the old
  // formats are copied over first to keep them.
  auto* mime = new QMimeData;  // the clipboard takes it
  if (const QMimeData* old = QGuiApplication::clipboard()->mimeData())
    for (const QString& f : old->formats()) mime->setData(f, old->data(f));
  mime->setData(MimeOf(format), QByteArray(data.data(), qsizetype(data.size())));
  // Other programs read the bitmap as an image.
  if (format == CF_BITMAP) mime->setData(QStringLiteral("image/bmp"), QByteArray(data.data(), qsizetype(data.size())));
  QGuiApplication::clipboard()->setMimeData(mime);
}

bool ClipboardHasFormat(unsigned format) {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  return mime && mime->hasFormat(MimeOf(format));
}

std::string ClipboardData(unsigned format) {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  // A missing format also gives empty bytes, so an empty result does not tell "absent" from
  // "empty".
  if (!mime) return "";
  const QByteArray b = mime->data(MimeOf(format));
  return std::string(b.constData(), std::size_t(b.size()));
}

// ---- TCanvas ----------------------------------------------------------------------------------

void TCanvas::FillRect(const TRect& r) {
  // Clipping example: the rect {-5,2,10,8} on a 4×4 bitmap fills x 0..3 and y 2..3. A rect lying
  // wholly outside fills nothing.
  const int l = std::max(r.Left, 0), t = std::max(r.Top, 0);
  const int rr = std::min(r.Right, bitmap_->Width()), b = std::min(r.Bottom, bitmap_->Height());
  for (int y = t; y < b; ++y)
    for (int x = l; x < rr; ++x) bitmap_->SetPixel(x, y, brushColor_);
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  if (graphic.Empty()) return;
  // The rect is the graphic's own size, so it is drawn without scaling.
  graphic.Draw(*this, TRect{x, y, x + graphic.Width(), y + graphic.Height()});
}

void TCanvas::StretchDraw(const TRect& r, TGraphic& graphic) {
  if (!graphic.Empty()) graphic.Draw(*this, r);
}

void TCanvas::StretchBitmap(const TRect& r, const TBitmap& source) {
  const int w = r.Width(), h = r.Height();
  if (w <= 0 || h <= 0 || source.Empty()) return;
  for (int y = 0; y < h; ++y) {
    // Nearest source row, computed in 64 bits so large sizes cannot overflow. Example: a height of
    // 4 drawn into 10 rows maps row 9 to 9*4/10 = 3, which is always below the source height.
    const int sy = int(std::int64_t(y) * source.Height() / h);
    for (int x = 0; x < w; ++x) {
      const int sx = int(std::int64_t(x) * source.Width() / w);
      // Destination pixels outside the bitmap are dropped by SetPixel.
      bitmap_->SetPixel(r.Left + x, r.Top + y, source.Pixel(sx, sy));
    }
  }
}

// ---- TGraphic ---------------------------------------------------------------------------------

bool TGraphic::Equals(TGraphic* graphic) {
  if (!graphic || typeid(*graphic) != typeid(*this)) return false;
  // Empty graphics are compared by emptiness alone, because saving an empty graphic can raise an
  // exception (TIcon does).
  if (Empty() || graphic->Empty()) return Empty() == graphic->Empty();
  TMemoryStream a, b;
  SaveToStream(a);
  graphic->SaveToStream(b);
  return a.Size() == b.Size() && std::equal(a.Memory(), a.Memory() + a.Size(), b.Memory());
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TGraphic::LoadFromClipboardFormat(unsigned, const std::string&) {
  throw EInvalidGraphicOperation("Format de presse-papiers non supporté");
}

void TGraphic::SaveToClipboardFormat(unsigned&, std::string&) {
  throw EInvalidGraphicOperation("Format de presse-papiers non supporté");
}

void TGraphic::DoSetTransparent(bool v) {
  // Setting the current value sends no change notice.
  if (v == transparent_) return;
  transparent_ = v;
  Changed();
}

void TGraphic::Changed() {
  // Modified is set before the handler runs, so the handler already sees true.
  modified_ = true;
  if (OnChange) OnChange(this);
}

// ---- TBitmapGraphic ---------------------------------------------------------------------------

void TBitmapGraphic::Assign(const TPersistent* source) {
  if (auto* b = dynamic_cast<const TBitmapGraphic*>(source)) {
    // Assigning to itself copies nothing but still notifies.
    if (b != this) bitmap_.Assign(b->bitmap_);
    Changed();
    return;
  }
  // nullptr empties the bitmap.
  if (!source) {
    bitmap_ = TBitmap();
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

void TBitmapGraphic::AssignTo(TPersistent* dest) const { TGraphic::AssignTo(dest); }

void TBitmapGraphic::Draw(TCanvas& canvas, const TRect& rect) { canvas.StretchBitmap(rect, bitmap_); }

void TBitmapGraphic::LoadFromStream(TStream& stream) {
  bitmap_.LoadFromStream(stream);
  Changed();
}

void TBitmapGraphic::SaveToStream(TStream& stream) { bitmap_.SaveToStream(stream); }

void TBitmapGraphic::LoadFromClipboardFormat(unsigned format, const std::string& data) {
  // For any other format the base call raises, so the code below runs only for CF_BITMAP.
  if (format != CF_BITMAP) TGraphic::LoadFromClipboardFormat(format, data);
  TMemoryStream s;
  s.WriteBuffer(data.data(), std::int64_t(data.size()));
  // Writing leaves the position at the end, and LoadFromStream reads from the current position, so
  // it must be rewound.
  s.SetPosition(0);
  LoadFromStream(s);
}

void TBitmapGraphic::SaveToClipboardFormat(unsigned& format, std::string& data) {
  TMemoryStream s;
  bitmap_.SaveToStream(s);
  // The format is set only after the save succeeds, so a failed save leaves the caller's format
  // untouched.
  format = CF_BITMAP;
  data.assign(reinterpret_cast<const char*>(s.Memory()), std::size_t(s.Size()));
}

void TBitmapGraphic::DoSetWidth(int w) {
  bitmap_.SetWidth(w);
  Changed();
}

void TBitmapGraphic::DoSetHeight(int h) {
  bitmap_.SetHeight(h);
  Changed();
}

// ---- TIcon ------------------------------------------------------------------------------------

TIcon::TIcon() : image_(std::make_unique<QImage>()) {}
TIcon::~TIcon() = default;

const QImage& TIcon::Image() const { return *image_; }
int TIcon::GetWidth() const { return image_->width(); }
int TIcon::GetHeight() const { return image_->height(); }

void TIcon::Assign(const TPersistent* source) {
  if (auto* i = dynamic_cast<const TIcon*>(source)) {
    if (i != this) {
      data_ = i->data_;
      *image_ = *i->image_;
    }
    Changed();
    return;
  }
  if (!source) {
    data_.clear();
    *image_ = QImage();
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

void TIcon::AssignTo(TPersistent* dest) const {
  if (auto* b = dynamic_cast<TBitmapGraphic*>(dest)) {
    // The icon is drawn onto white, so pixels it skips as transparent stay white in the bitmap.
    TBitmap bm(GetWidth(), GetHeight(), pf24bit);
    bm.Fill(clWhite);
    TCanvas canvas(bm);
    // Draw is not const, hence the cast; drawing does not change the icon.
    const_cast<TIcon*>(this)->Draw(canvas, TRect{0, 0, bm.Width(), bm.Height()});
    b->Bitmap().Assign(bm);
    return;
  }
  TGraphic::AssignTo(dest);
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
  if (image_->isNull()) return;
  const int w = rect.Width(), h = rect.Height();
  if (w <= 0 || h <= 0) return;
  // Converting to ARGB32 gives every source format an alpha channel to test.
  const QImage img = image_->convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb p = img.pixel(int(std::int64_t(x) * img.width() / w), int(std::int64_t(y) * img.height() / h));
      // Only pixels at least half opaque are drawn: alpha 128 is drawn, alpha 127 is skipped and
      // shows the background.
      if (qAlpha(p) >= 128) canvas.Bitmap().SetPixel(rect.Left + x, rect.Top + y, RGB(qRed(p), qGreen(p), qBlue(p)));
    }
}

void TIcon::LoadFromStream(TStream& stream) {
  // Reads everything from the current position to the end; the max guards a position past the end.
  std::string bytes(std::size_t(std::max<std::int64_t>(stream.Size() - stream.Position(), 0)), '\0');
  bytes.resize(std::size_t(stream.Read(bytes.data(), std::int64_t(bytes.size()))));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // File header check: a zero reserved word, type 1 (icon) or 2 (cursor), and a non-zero image
  // count in bytes 4 and 5. For example, 00 00 01 00 01 00 is an icon holding one image.
  const bool header = bytes.size() >= 6 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || p[2] == 2) && p[3] == 0 &&
                      (p[4] | p[5]) != 0;
  QImage img;
  if (header) {
    QByteArray raw(bytes.data(), qsizetype(bytes.size()));
    // Only the copy given to the reader is patched, so data_ keeps the cursor type and
    // SaveToStream writes the file back as it was loaded.
    if (p[2] == 2) raw[2] = 1;  // the reader takes cursors as icons
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    img = reader.read();
  }
  if (img.isNull()) throw EInvalidGraphic("Image icône non valide");
  // State is replaced only after a successful read, so a failure leaves the icon unchanged.
  data_ = std::move(bytes);
  *image_ = img;
  Changed();
}

void TIcon::SaveToStream(TStream& stream) {
  if (data_.empty()) throw EInvalidGraphicOperation("Image non valide");
  stream.WriteBuffer(data_.data(), std::int64_t(data_.size()));
}

void TIcon::DoSetWidth(int) { throw EInvalidGraphicOperation("Impossible de modifier la taille d'une icône"); }
void TIcon::DoSetHeight(int) { throw EInvalidGraphicOperation("Impossible de modifier la taille d'une icône"); }

// ---- TPictureLoader ---------------------------------------------------------------------------

namespace {

// Shared by every TPictureLoader; each access below holds the lock.
struct Registry {
  std::mutex lock;
  std::vector<TFileFormat> files;  // newest first
  std::vector<std::pair<unsigned, TGraphicClass>> clipboard;
  std::map<std::string, unsigned> formatNames;
};

Registry& Formats() {
  static Registry r;
  return r;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ExtensionOf(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  const auto dot = fileName.find_last_of('.');
  // A dot before the last slash lies in a folder name, so "dir.v2/file" has no extension. "a.BMP"
  // gives "bmp".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(fileName.substr(dot + 1));
}

}  // namespace

void TPictureLoader::Changed() {
  if (OnChange) OnChange(nullptr);
}

void TPictureLoader::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  Changed();
}

void TPictureLoader::LoadFromFile(const std::string& fileName) {
  const std::string ext = ExtensionOf(fileName);
  const TGraphicClass cls = FindFileFormat(ext);
  // Before any graphic is created, so the current one stays.
  if (!cls.Type) throw EInvalidGraphic("Extension de fichier image inconnue (." + ext + ")");
  std::unique_ptr<TGraphic> g = cls.Create();
  g->LoadFromFile(fileName);
  // Replaced only after the load returns; if it throws, the new graphic is destroyed and the old
  // one stays.
  graphic_ = std::move(g);
  Changed();
}

void TPictureLoader::SaveToFile(const std::string& fileName) {
  if (graphic_) graphic_->SaveToFile(fileName);
}

void TPictureLoader::CopyToClipboard() {
  // Cleared first, so an empty picture leaves the clipboard empty too, even when saving then
  // raises.
  ClipboardClear();
  if (!graphic_) return;
  unsigned format = 0;
  std::string data;
  graphic_->SaveToClipboardFormat(format, data);
  // A format left at 0 adds nothing.
  if (format != 0) ClipboardAdd(format, data);
}

void TPictureLoader::LoadFromClipboard() {
  std::vector<std::pair<unsigned, TGraphicClass>> formats;
  {
    Registry& r = Formats();
    std::lock_guard<std::mutex> g(r.lock);
    // Copied so the lock is not held while graphics are created and loaded.
    formats = r.clipboard;
  }
  // Bitmap is tried last, after the registered formats, newest first.
  formats.emplace_back(CF_BITMAP, TGraphicClass::Of<TBitmapGraphic>());
  for (const auto& [format, cls] : formats) {
    if (!ClipboardHasFormat(format)) continue;
    std::unique_ptr<TGraphic> g = cls.Create();
    g->LoadFromClipboardFormat(format, ClipboardData(format));
    graphic_ = std::move(g);
    Changed();
    return;
  }
  throw EInvalidGraphic("Format de presse-papiers non supporté");
}

void TPictureLoader::RegisterFileFormat(const std::string& extension, const std::string& description,
                                        const TGraphicClass& graphicClass) {
  Registry& r = Formats();
  std::lock_guard<std::mutex> g(r.lock);
  // Newest first, so FindFileFormat finds a later registration for the same extension before an
  // older one.
  r.files.insert(r.files.begin(), TFileFormat{Lower(extension), description, graphicClass});
}

unsigned TPictureLoader::RegisterClipboardFormatName(const std::string& name) {
  Registry& r = Formats();
  std::lock_guard<std::mutex> g(r.lock);
  // Numbers of registered formats start where the system's own end.
  auto [it, added] = r.formatNames.emplace(Lower(name), unsigned(0xC000 + r.formatNames.size()));
  return it->second;
}

std::string TPictureLoader::ClipboardFormatName(unsigned format) {
  Registry& r = Formats();
  std::lock_guard<std::mutex> g(r.lock);
  for (const auto& [name, number] : r.formatNames)
    if (number == format) return name;
  // An unknown number gives an empty name.
  return "";
}

void TPictureLoader::RegisterClipboardFormat(unsigned format, const TGraphicClass& graphicClass) {
  Registry& r = Formats();
  std::lock_guard<std::mutex> g(r.lock);
  r.clipboard.insert(r.clipboard.begin(), {format, graphicClass});
}

void TPictureLoader::UnregisterGraphicClass(const std::type_info& type) {
  Registry& r = Formats();
  std::lock_guard<std::mutex> g(r.lock);
  // Removes every file and clipboard entry of the class.
  std::erase_if(r.files, [&](const TFileFormat& f) { return *f.GraphicClass.Type == type; });
  std::erase_if(r.clipboard, [&](const auto& c) { return *c.second.Type == type; });
}

std::vector<TFileFormat> TPictureLoader::FileFormats() {
  Registry& r = Formats();
  std::lock_guard<std::mutex> g(r.lock);
  return r.files;
}

TGraphicClass TPictureLoader::FindFileFormat(const std::string& extension) {
  Registry& r = Formats();
  std::lock_guard<std::mutex> g(r.lock);
  const std::string ext = Lower(extension);
  for (const auto& f : r.files)
    if (f.Extension == ext) return f.GraphicClass;
  return TGraphicClass{};
}

bool TPictureLoader::SupportsClipboardFormat(unsigned format) {
  Registry& r = Formats();
  std::lock_guard<std::mutex> g(r.lock);
  for (const auto& c : r.clipboard)
    if (c.first == format) return true;
  return false;
}

}  // namespace toolkit
