#pragma once
// What the toolkit's controls share about showing a caption.
#include <string>

#include <QString>

namespace toolkit {

// Line breaks of the old convention (CR LF, CR) shown as Qt shows them.
QString DisplayText(const std::string& s);

// A window title as Qt must be given it to show it as it is: Qt takes "[*]" in a title for the
// window's "modified" mark and shows nothing of it; doubled, it is shown once.
QString WindowTitleText(const std::string& s);

// A tooltip's text as Qt must be given it to show it literally: Qt lays out anything that looks
// like markup.
QString PlainToolTipText(const QString& text);
// Makes every widget of the application show its tooltip as plain text (once; needs the
// application object).
void ShowToolTipsAsPlainText();

}  // namespace toolkit
