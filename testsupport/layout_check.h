#pragma once
// Checks how a window is drawn, for tests and for a person's review: every caption fits its
// control, visible sibling controls do not overlap, no control is cut by its parent, every
// button says what it does, and no visible text uses a word of a given list.
#include <set>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class QMenu;

namespace testsupport {

struct LayoutRules {
  // Pairs of control names (either order) that are placed over each other on purpose.
  std::set<std::pair<std::string, std::string>> mayOverlap{};
  // Whole words that must not appear in any visible text or menu entry.
  std::vector<std::string> forbiddenWords{};
  // Buttons that may be empty slots (neither caption, glyph nor tooltip) for now.
  std::set<std::string> mayBeEmpty{};
  // Checks unnamed widgets too (a dialog built by Qt names none of its parts).
  bool allWidgets = false;
};

// One line per problem found in the visible controls of the window (and its menu bar), each
// naming the control: empty when the window is drawn right. The window's title must fit it too,
// written as window systems write titles (larger and bold, beside the window's buttons).
std::vector<std::string> LayoutProblems(QWidget* window, const LayoutRules& rules);

// The words of the list a text uses as whole words.
std::vector<std::string> ForbiddenWordsIn(const std::string& text, const std::vector<std::string>& words);

// The texts of a menu's entries, its submenus' included.
std::vector<std::string> MenuTexts(QMenu* menu);

}  // namespace testsupport
