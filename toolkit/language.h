#pragma once
// Both programs speak French whatever the environment's locale: Qt's own French catalogues,
// the French locale for dates and numbers shown by widgets, and French texts for the browser
// engine's menus, which Qt ships no catalogue for here.
#include <string>

namespace toolkit {

// Installs the French catalogues and locale once; needs the Qt application object. Runs before
// the browser engine starts, so that the engine takes the same language for its own pages.
void UseFrenchLanguage();

// The French text of the browser engine's menu entry (as the engine names it in English), or
// the text itself when it has none.
std::string FrenchEngineText(const std::string& english);

}  // namespace toolkit
