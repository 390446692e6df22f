#pragma once
// Further controls: panel, splitter, image, timer, spin edit, date-time picker, progress bar
// and string grid.
#include <string>

#include "platform/messages/messages.h"
#include "toolkit/controls.h"
#include "toolkit/sysutils.h"

class QDateTime;

namespace toolkit {


// A panel with an optional centred caption; holds other controls.
// Opaque whatever its colour: a panel covers what lies behind it, a web page's own surface too.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);
  void SetCaption(const std::string& c) override;

 protected:
  void ApplyColor() override;
};

// Drag bar that resizes the aligned control beside it (the one it follows on its side).
class TSplitter : public TControl {
 public:
  explicit TSplitter(TComponent* owner);
  int MinSize() const { return minSize_; }
  void SetMinSize(int v) { minSize_ = v; }
  // Moves the splitter by delta pixels, as a mouse drag would.
  void MoveBy(int delta);
  TNotifyEvent OnMoved;

 protected:
  bool HandleWidgetEvent(QObject* watched, QEvent* e) override;

 private:
  TControl* FindTarget() const;
  int minSize_ = 30;
  int dragStart_ = 0;
  bool dragging_ = false;
};

class TImage : public TControl {
 public:
  explicit TImage(TComponent* owner);
  TPicture& Picture() { return picture_; }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);
  bool Center() const { return center_; }
  void SetCenter(bool v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);

 private:
  void ApplyPicture();
  TPicture picture_;
  bool stretch_ = false;
  bool center_ = false;
  bool transparent_ = false;
};

// Fires OnTimer every Interval milliseconds of the tick clock while Enabled; an interval of 0
// never fires.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  TNotifyEvent OnTimer;

 private:
  void Update();
  platform::HWND wnd_ = nullptr;
  bool enabled_ = true;
  unsigned interval_ = 1000;
  bool running_ = false;
};

// Integer box with arrows. MinValue and MaxValue both 0 means no limits.
class TSpinEdit : public TControl {
 public:
  explicit TSpinEdit(TComponent* owner);
  int Value() const;
  void SetValue(int v);
  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  void SetMinValue(int v);
  void SetMaxValue(int v);
  int Increment() const;
  void SetIncrement(int v);
  std::string Caption() const override;
  void SetCaption(const std::string& c) override;
  TNotifyEvent OnChange;

 private:
  void ApplyRange();
  int min_ = 0;
  int max_ = 0;
};

enum TDateTimeKind { dtkDate, dtkTime };

class TDateTimePicker : public TControl {
 public:
  explicit TDateTimePicker(TComponent* owner);
  TDateTime DateTime() const;
  void SetDateTime(TDateTime v);
  TDateTime Date() const;  // whole days
  void SetDate(TDateTime v);
  TDateTimeKind Kind() const { return kind_; }
  void SetKind(TDateTimeKind k);
  // Closes the drop-down calendar (as choosing a day does) and fires OnCloseUp.
  void CloseUp();
  TNotifyEvent OnChange;
  TNotifyEvent OnCloseUp;

 protected:
  bool HandleWidgetEvent(QObject* watched, QEvent* e) override;

 private:
  QWidget* Popup() const;
  TDateTimeKind kind_ = dtkDate;
};

// Conversions between TDateTime and Qt, local time.
TDateTime DateTimeFromQt(const QDateTime& dt);
QDateTime DateTimeToQt(TDateTime v);

class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TComponent* owner);
  int Min() const;
  int Max() const;
  int Position() const;
  void SetMin(int v);
  void SetMax(int v);
  void SetPosition(int v);  // kept within Min..Max
};

class TStringGrid : public TControl {
 public:
  explicit TStringGrid(TComponent* owner);
  int ColCount() const;
  int RowCount() const;
  void SetColCount(int n);
  void SetRowCount(int n);
  int Col() const;
  int Row() const;
  void SetCol(int c);
  void SetRow(int r);
  // Cells outside the grid raise EInvalidOperation.
  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, const std::string& text);
};

}  // namespace toolkit
