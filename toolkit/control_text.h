#pragma once
// What the toolkit's controls share about showing a caption.
#include <string>

#include <QString>

namespace toolkit {

// Line breaks of the old convention (CR LF, CR) shown as Qt shows them.
QString DisplayText(const std::string& s);

}  // namespace toolkit
