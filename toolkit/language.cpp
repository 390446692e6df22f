/*
 * Makes the Qt programs speak French. It sets the default locale to French (France), installs Qt's
 * own French catalogues from Qt's translations folder, and adds an in-memory translator with
 * French texts for the browser engine's menus and dialogs. EngineTexts is the one table behind
 * EngineTranslator, which Qt queries while translating, and FrenchEngineText, which code calls
 * directly. UseFrenchLanguage needs the Qt application object and does its work on the first call
 * made once that object exists.
 */
#include "toolkit/language.h"

#include <map>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace toolkit {

namespace {

// The browser engine's menu entries and page actions. Qt's French catalogue for the engine is
// not shipped here, so these are our own.
const std::map<std::string, std::string>& EngineTexts() {
  // Built on first use and kept for the program's life. Keys must match the engine's English text
  // exactly, including accelerator ampersands, the %1 placeholder and letter case, so "Select all"
  // and "Select All" are both listed.
  static const std::map<std::string, std::string> texts = {
      {"Back", "Précédent"},
      {"Forward", "Suivant"},
      {"Reload", "Actualiser"},
      {"Stop", "Arrêter"},
      {"Reload and Bypass Cache", "Actualiser sans le cache"},
      {"Cut", "Couper"},
      {"Copy", "Copier"},
      {"Paste", "Coller"},
      {"Undo", "Annuler"},
      {"Redo", "Rétablir"},
      {"Select all", "Tout sélectionner"},
      {"Select All", "Tout sélectionner"},
      {"Unselect", "Désélectionner"},
      {"Paste and match style", "Coller en texte brut"},
      {"Open link in this window", "Ouvrir le lien dans cette fenêtre"},
      {"Open link in new window", "Ouvrir le lien dans une nouvelle fenêtre"},
      {"Open link in new tab", "Ouvrir le lien dans un nouvel onglet"},
      {"Open link in new background tab", "Ouvrir le lien dans un onglet en arrière-plan"},
      {"Copy link address", "Copier l'adresse du lien"},
      {"Save link", "Enregistrer le lien"},
      {"Copy image", "Copier l'image"},
      {"Copy image address", "Copier l'adresse de l'image"},
      {"Save image", "Enregistrer l'image"},
      {"Copy media address", "Copier l'adresse du média"},
      {"Show controls", "Afficher les commandes"},
      {"Loop", "Lire en boucle"},
      {"Save media", "Enregistrer le média"},
      {"Toggle Play/Pause", "Lecture / pause"},
      {"Toggle Mute", "Son coupé / rétabli"},
      {"Inspect", "Inspecter"},
      {"Exit full screen", "Quitter le plein écran"},
      {"Close Page", "Fermer la page"},
      {"Save page", "Enregistrer la page"},
      {"View page source", "Afficher le code source de la page"},
      {"&Bold", "&Gras"},
      {"&Italic", "&Italique"},
      {"&Underline", "&Souligné"},
      {"&Strikethrough", "&Barré"},
      {"Align &Left", "Aligner à &gauche"},
      {"Align &Center", "&Centrer"},
      {"Align &Right", "Aligner à &droite"},
      {"Align &Justified", "&Justifier"},
      {"&Indent", "&Augmenter le retrait"},
      {"&Outdent", "&Diminuer le retrait"},
      {"Insert &Ordered List", "Insérer une liste &numérotée"},
      {"Insert &Unordered List", "Insérer une liste à &puces"},
      {"Change text direction left to right", "Écrire de gauche à droite"},
      {"Change text direction right to left", "Écrire de droite à gauche"},
      {"JavaScript Alert - %1", "Alerte JavaScript - %1"},
      {"JavaScript Confirm - %1", "Confirmation JavaScript - %1"},
      {"JavaScript Prompt - %1", "Question JavaScript - %1"},
  };
  return texts;
}

class EngineTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // Answers only for the context "RenderViewContextMenuQt" and for contexts starting with
  // "QWebEngine". An empty QString means this translator has no text, so the lookup passes on to
  // other translators or keeps the English source.
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (!context || !source) return QString();
    const QByteArray ctx(context);
    if (ctx != "RenderViewContextMenuQt" && !ctx.startsWith("QWebEngine")) return QString();
    const auto& texts = EngineTexts();
    const auto it = texts.find(source);
    return it == texts.end() ? QString() : QString::fromStdString(it->second);
  }
  // No catalogue file is ever loaded into this translator, so the base class would report it
  // empty. This override reports texts instead.
  bool isEmpty() const override { return false; }
};

void LoadCatalogue(const char* name) {
  // The translator is parented to the application, so an installed catalogue lives as long as the
  // application does. When no French file is found in Qt's translations folder, the translator is
  // deleted rather than installed empty.
  auto* t = new QTranslator(QCoreApplication::instance());
  if (t->load(QLocale(QLocale::French, QLocale::France), QString::fromLatin1(name), QStringLiteral("_"),
              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(t);
  else
    delete t;
}

}  // namespace

std::string FrenchEngineText(const std::string& english) {
  const auto it = EngineTexts().find(english);
  // Unknown text comes back unchanged: "Copy" gives "Copier", while "Print" gives "Print".
  return it == EngineTexts().end() ? english : it->second;
}

void UseFrenchLanguage() {
  static bool done = false;
  // A call made before the application object exists does nothing and leaves done false, so a
  // later call still does the work.
  if (done || !QCoreApplication::instance()) return;
  done = true;
  // The engine reads the default locale when it starts: its error pages and the language it
  // asks servers for follow.
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  // Our own texts go first, so that a later catalogue with the engine's strings still wins.
  QCoreApplication::installTranslator(new EngineTranslator(QCoreApplication::instance()));
  for (const char* name : {"qtbase", "qtmultimedia", "qtwebengine"}) LoadCatalogue(name);
}

}  // namespace toolkit
