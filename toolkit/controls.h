#pragma once
// Visual controls: a control is a component (owned by its form) that wraps one Qt widget placed
// in its parent control. Events are std::function members fired through DispatchEvent, which
// hands any exception to the application's error handling instead of letting it reach Qt.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "toolkit/classes.h"
#include "toolkit/component.h"
#include "toolkit/exception.h"
#include "toolkit/graphics.h"

class QObject;
class QEvent;
class QTextDocument;

namespace toolkit {

// Raised by operations a control refuses (bad index, invalid state).
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// Called from inside a catch block: gives the exception in flight to Application.
void HandleEventException(TObject* sender);

// Fires an event handler when one is set; an exception leaving it goes to the error box.
template <class F, class... A>
void DispatchEvent(TObject* sender, const F& handler, A&&... args) {
  if (!handler) return;
  try {
    handler(std::forward<A>(args)...);
  } catch (...) {
    HandleEventException(sender);
  }
}

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Lines of a memo and items of a list are TStrings held by the control itself.
// Splits a text at CR LF, CR or LF; a break at the very end starts no further line.
std::vector<std::string> SplitLines(const std::string& text);

class TWinControl;

class TControl : public TComponent {
 public:
  // The control takes ownership of the widget (deleted with the control). A control owned by
  // a control that holds others is placed in it until SetParent says otherwise.
  TControl(TComponent* owner, QWidget* widget, bool autoParent = true);
  ~TControl() override;

  QWidget* Widget() const { return widget_; }
  void SetName(const std::string& name) override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int Left() const;
  int Top() const;
  // A form's width and height are those of its whole window, borders and title bar included.
  virtual int Width() const;
  virtual int Height() const;
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);
  virtual void SetBounds(int left, int top, int width, int height);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Paints a visible control at once, before the caller goes on (which may wait).
  void Repaint();
  bool Enabled() const;
  virtual void SetEnabled(bool v);

  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& h);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool v);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);

  TColor Color() const { return color_; }
  void SetColor(TColor c);
  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }

  // Caption and Text are the same value, as the control shows it.
  virtual std::string Caption() const { return caption_; }
  virtual void SetCaption(const std::string& c);
  std::string Text() const { return Caption(); }
  void SetText(const std::string& t) { SetCaption(t); }

  // Runs the control's click action as a user click would (fires OnClick).
  virtual void Click();
  TNotifyEvent OnClick;

 protected:
  // Receiver of this control's Qt connections; gone before the control's members are.
  QObject* Context() const { return context_; }
  virtual void ApplyFont();
  virtual void ApplyColor();
  virtual bool HandleWidgetEvent(QObject* watched, QEvent* e);  // true swallows it
  // Mouse pointer enters / leaves the control.
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  void RequestParentRealign();
  // Filters the events of another widget of the control (e.g. a viewport) too.
  void WatchWidget(QWidget* w);

  QPointer<QWidget> widget_;
  bool mouseClicks_ = false;  // a left-button release on the widget is a click
  bool ownHover_ = false;     // the widget reports enter and leave itself
  std::string caption_;

 private:
  friend class TWinControl;
  friend class ControlFilter;
  TWinControl* parent_ = nullptr;
  QObject* context_ = nullptr;
  bool visible_ = true;
  std::string hint_;
  bool showHint_ = false;
  TAlign align_ = alNone;
  TColor color_ = clDefault;
  TFont font_;
};

// A control that holds other controls; destroying it destroys them.
class TWinControl : public TControl {
 public:
  TWinControl(TComponent* owner, QWidget* widget, bool autoParent = true);
  ~TWinControl() override;
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(static_cast<size_t>(index)); }
  // The widget the children are placed in.
  virtual QWidget* ClientWidget() const { return widget_; }
  int ClientWidth() const;
  int ClientHeight() const;
  // Places the aligned children: top, bottom, left, right, then client in what remains.
  void Realign();

 protected:
  bool HandleWidgetEvent(QObject* watched, QEvent* e) override;

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
  bool realigning_ = false;
};

// ---- standard controls ------------------------------------------------------------------

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  void SetCaption(const std::string& c) override;
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool WordWrap() const;
  void SetWordWrap(bool v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);

 protected:
  void ApplyColor() override;

 private:
  void FitToText();
  bool autoSize_ = true;
  bool transparent_ = false;
};

class TEdit : public TControl {
 public:
  explicit TEdit(TComponent* owner);
  std::string Caption() const override;
  void SetCaption(const std::string& c) override;
  bool ReadOnly() const;
  void SetReadOnly(bool v);
  int MaxLength() const;
  void SetMaxLength(int v);  // 0: no limit
  void Clear() { SetText(""); }
  // Fired whenever the text changes, by the user or by code.
  TNotifyEvent OnChange;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// Memo and rich edit: a multi-line text whose Lines are the text's lines.
class TCustomMemo : public TControl {
 public:
  TCustomMemo(TComponent* owner, QWidget* widget);  // a QPlainTextEdit or QTextEdit
  ~TCustomMemo() override;
  TStrings* Lines() const { return lines_.get(); }
  std::string Caption() const override;  // the whole text, lines ended by CR LF
  void SetCaption(const std::string& c) override;
  void Clear();
  bool ReadOnly() const;
  void SetReadOnly(bool v);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle s);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  TNotifyEvent OnChange;

 protected:
  virtual void ApplyWrap() = 0;
  TScrollStyle scrollBars_ = ssNone;
  bool wordWrap_ = true;

 private:
  QTextDocument* doc_;
  std::unique_ptr<TStrings> lines_;
};

class TMemo : public TCustomMemo {
 public:
  explicit TMemo(TComponent* owner);

 protected:
  void ApplyWrap() override;
};

class TRichEdit : public TCustomMemo {
 public:
  explicit TRichEdit(TComponent* owner);

 protected:
  void ApplyWrap() override;
};

class TButton : public TControl {
 public:
  explicit TButton(TComponent* owner);
  TButton(TComponent* owner, QWidget* widget);
  void SetCaption(const std::string& c) override;
  // Clicking sets the form's ModalResult when this is not mrNone.
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r) { modalResult_ = r; }
  void Click() override;

 private:
  void Wire();
  int modalResult_ = 0;
};

// A button with a picture beside its caption; the glyph may hold NumGlyphs images side by side
// (up, disabled, ...): the first one is shown.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* owner);
  TPicture& Glyph() { return glyph_; }
  int NumGlyphs() const { return numGlyphs_; }
  void SetNumGlyphs(int n);

 private:
  void ApplyGlyph();
  TPicture glyph_;
  int numGlyphs_ = 1;
};

// A tool-bar button: flat when asked, glyph and caption, no focus. A caption wider than the
// button is cut with an ellipsis and told whole in the tooltip.
class TSpeedButton : public TControl {
 public:
  explicit TSpeedButton(TComponent* owner);
  ~TSpeedButton() override;
  void SetCaption(const std::string& c) override;
  // The text drawn in place of the caption until the caption is set again; Caption keeps its
  // value. The tooltip then tells the text whole.
  void SetShownCaption(const std::string& text);
  std::string ShownCaption() const;
  // Held down: drawn pressed, and in its font colour even while disabled.
  bool Down() const { return down_; }
  void SetDown(bool v);
  void SetEnabled(bool v) override;
  bool Flat() const { return flat_; }
  void SetFlat(bool v);
  TPicture& Glyph() { return glyph_; }
  int NumGlyphs() const { return numGlyphs_; }
  void SetNumGlyphs(int n);
  void Click() override;

 private:
  void ApplyGlyph();
  void FitCaption();
  void ApplyFont() override;
  bool flat_ = false;
  bool down_ = false;
  std::optional<std::string> shown_;
  TPicture glyph_;
  int numGlyphs_ = 1;
};

class TCheckBox : public TControl {
 public:
  explicit TCheckBox(TComponent* owner);
  void SetCaption(const std::string& c) override;
  bool Checked() const;
  // A change, by the user or by code, fires OnClick.
  void SetChecked(bool v);
};

class TRadioButton : public TControl {
 public:
  explicit TRadioButton(TComponent* owner);
  void SetCaption(const std::string& c) override;
  bool Checked() const;
  // Checking unchecks the other radio buttons of the same parent and fires OnClick.
  void SetChecked(bool v);
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* owner);
  void SetCaption(const std::string& c) override;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox : public TControl {
 public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;
  TStrings* Items() const { return items_.get(); }
  int ItemIndex() const;
  void SetItemIndex(int index);  // does not fire OnChange
  std::string Caption() const override;
  void SetCaption(const std::string& c) override;  // does not fire OnChange
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  int DropDownCount() const;
  void SetDropDownCount(int n);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle s);
  void Clear();
  // Fired when the user picks an item or edits the text.
  TNotifyEvent OnChange;
  // OnClick fires when the user picks an item (before OnChange).

 private:
  friend class ComboItems;
  std::unique_ptr<TStrings> items_;
  bool sorted_ = false;
  TComboBoxStyle style_ = csDropDown;
  int updating_ = 0;
};

class TListBox : public TControl {
 public:
  explicit TListBox(TComponent* owner);
  ~TListBox() override;
  TStrings* Items() const { return items_.get(); }
  int ItemIndex() const;
  void SetItemIndex(int index);  // does not fire OnClick
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  void Clear();
  // OnClick fires when the user selects an item.
  TNotifyEvent OnDblClick;

 private:
  friend class ListItems;
  std::unique_ptr<TStrings> items_;
  bool sorted_ = false;
  int updating_ = 0;
};

// Creates a control owned by owner, placed in parent with its name and bounds, as a window's
// stored description would.
template <class T>
T* MakeControl(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width,
               int height) {
  T* c = new T(owner);
  c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

}  // namespace toolkit
