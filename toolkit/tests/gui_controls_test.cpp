/*
 * These tests drive the toolkit's control wrappers, which sit over Qt widgets. Each case creates
 * controls owned by a fixture form. It changes them either through their setters or by sending Qt
 * key, mouse and enter events straight to the underlying widget, then checks the events fired, the
 * control state and the widget properties. The fixture installs a dialog responder that records
 * every dialog and answers mrOk, so error boxes raised by handlers can be inspected. Timer cases
 * move time with platform::DrivenClock and must call platform::ProcessMessages after each advance
 * before a tick can fire.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QMouseEvent>
#include <QDateTime>
#include <QEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>

#include "platform/messages/messages.h"
#include "platform/sync/sync.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/extctrls.h"
#include "toolkit/menus.h"

using namespace toolkit;

namespace {

// Sends a press and then a release of one key with sendEvent, which is synchronous, so the
// widget's handlers have run by the time this returns. The text argument is what the key types; it
// stays empty for navigation keys such as the arrows.
void Key(QWidget* w, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

// A form made in the test, freed by it; dialogs are answered and recorded.
class Controls : public ::testing::Test {
 protected:
  // The application is titled here because the error-box test expects that title as the dialog
  // caption. The responder is installed before the form is created, so every dialog raised from
  // then on is recorded.
  void SetUp() override {
    Application->Initialize();
    Application->SetTitle("Ostrel");
    // The earlier responder is kept so TearDown can restore it. The lambda captures this, so it
    // must not stay installed after the fixture is gone.
    previous_ = SetDialogResponder([this](DialogRequest& r) {
      dialogs_.push_back(r);
      return mrOk;
    });
    form_ = new TForm(Application);
    form_->SetName("Form1");
    form_->AfterConstruction();
  }
  void TearDown() override {
    // form_ is null when a test has already freed the form itself. Freeing it here also destroys
    // every control the test created with the form as owner.
    if (form_) form_->Free();
    SetDialogResponder(previous_);
    // OnException is global to Application; clearing it stops a handler that captured one test's
    // locals from running after that test ends.
    Application->OnException = nullptr;
  }
  DialogResponder previous_;
  std::vector<DialogRequest> dialogs_;
  TForm* form_ = nullptr;
};

// --- which changes fire the change and click events ----------------------------------------

TEST_F(Controls, ChangeEventsFireOnlyForTheChangesThatShouldFireThem) {
  auto* edit = new TEdit(form_);
  auto* combo = new TComboBox(form_);
  // A combo in drop-down-list style only lets the user pick an item, never type one.
  auto* list = new TComboBox(form_);
  list->SetStyle(csDropDownList);
  auto* box = new TListBox(form_);
  auto* check = new TCheckBox(form_);
  auto* spin = new TSpinEdit(form_);
  auto* memo = new TMemo(form_);
  for (auto* c : {combo, list}) c->Items()->SetText("un\ndeux\ntrois");
  box->Items()->SetText("a\nb\nc");
  edit->SetText("start");
  int changes = 0;
  auto count = [&changes](TObject*) { ++changes; };
  edit->OnChange = count;
  combo->OnChange = count;
  list->OnChange = count;
  box->OnClick = count;
  check->OnClick = count;
  spin->OnChange = count;
  memo->OnChange = count;

  // The cases run in order with the counter reset before each, and they share state. For example,
  // the second edit case sets the same text the first one set and must fire nothing. Changes made
  // by code to combos and list boxes stay silent, while user input fires. Edits, check boxes, spin
  // edits and memos fire on changes made by code, but only when the value really changes.
  struct Case {
    const char* what;
    std::function<void()> act;
    int fired;
  } cases[] = {
      {"edit: code sets another text", [&] { edit->SetText("other"); }, 1},
      {"edit: code sets the same text", [&] { edit->SetText("other"); }, 0},
      {"edit: user types", [&] { Key(edit->Widget(), Qt::Key_X, "x"); }, 1},
      {"combo: code sets ItemIndex", [&] { combo->SetItemIndex(1); }, 0},
      {"combo: code sets Text", [&] { combo->SetText("libre"); }, 0},
      {"combo: code adds items", [&] { combo->Items()->Add("quatre"); }, 0},
      {"combo: user types", [&] {
         // Typing into an editable combo goes to its QLineEdit child, not to the QComboBox.
         Key(static_cast<QComboBox*>(combo->Widget())->lineEdit(), Qt::Key_Y, "y");
       }, 1},
      {"combo: style set again, user types", [&] {
         // Setting the style again must keep the line edit wired to OnChange, so the typed key
         // still fires exactly once.
         combo->SetStyle(csDropDown);
         Key(static_cast<QComboBox*>(combo->Widget())->lineEdit(), Qt::Key_Z, "z");
       }, 1},
      {"drop-down list: code sets ItemIndex", [&] { list->SetItemIndex(0); }, 0},
      {"drop-down list: user picks the next item", [&] { Key(list->Widget(), Qt::Key_Down); }, 1},
      {"list box: code sets ItemIndex", [&] { box->SetItemIndex(2); }, 0},
      {"list box: user moves the selection", [&] { Key(box->Widget(), Qt::Key_Up); }, 1},
      {"check box: code ticks it", [&] { check->SetChecked(true); }, 1},
      {"check box: code ticks it again", [&] { check->SetChecked(true); }, 0},
      {"spin edit: code sets a value", [&] { spin->SetValue(7); }, 1},
      {"memo: code adds a line", [&] { memo->Lines()->Add("ligne"); }, 1},
  };
  for (const Case& c : cases) {
    changes = 0;
    c.act();
    EXPECT_EQ(changes, c.fired) << c.what;
  }
  // Code set the list box to 2, then the up key moved it to 2 - 1 = 1.
  EXPECT_EQ(box->ItemIndex(), 1);
  // A double click on an item is the list's double click; the press before it selects.
  int doubles = 0;
  box->OnDblClick = [&](TObject*) { ++doubles; };
  auto* view = static_cast<QListWidget*>(box->Widget());
  // The form is shown so the list view has a real layout before item rectangles are read.
  form_->Show();
  const QPoint at = view->visualItemRect(view->item(2)).center();
  // The events follow a real double click as Qt delivers it: press, release, double-click,
  // release. The first press already selects item 2, and OnDblClick must fire once.
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                         QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // Mouse events go to the viewport, which is where an item view receives mouse input.
    QMouseEvent me(t, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &me);
  }
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(box->ItemIndex(), 2);
  // "start" was replaced by "other" from code, then the typed x was appended.
  EXPECT_EQ(edit->Text(), "otherx");
  // "libre" was set by code, then y and z were typed, one in each of the two user cases.
  EXPECT_EQ(combo->Text(), "libreyz");
  EXPECT_EQ(list->ItemIndex(), 1);
}

// --- lists ---------------------------------------------------------------------------------

TEST_F(Controls, MemoLinesSplitTextsWithLineBreaks) {
  auto* memo = new TMemo(form_);
  // Each case clears the memo, adds the strings, and compares the lines. CR LF, a lone CR and a
  // lone LF all split a line. A single trailing break adds no empty line, while an empty string
  // adds one empty line.
  struct Case {
    std::vector<std::string> added;
    std::vector<std::string> lines;
  } cases[] = {
      {{"one"}, {"one"}},
      {{"a\r\nb", "c"}, {"a", "b", "c"}},
      {{"a\rb\nc"}, {"a", "b", "c"}},
      {{"a\r\n"}, {"a"}},
      {{""}, {""}},
      {{"x", "", "y"}, {"x", "", "y"}},
      {{"a\n\nb"}, {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    memo->Lines()->Clear();
    EXPECT_EQ(memo->Lines()->Count(), 0);
    for (const auto& s : c.added) memo->Lines()->Add(s);
    std::vector<std::string> got;
    for (int i = 0; i < memo->Lines()->Count(); ++i) got.push_back(memo->Lines()->Get(i));
    EXPECT_EQ(got, c.lines) << c.added[0];
  }
  // Traced: l1,l2,l3, then Delete(1) gives l1,l3, Insert(0) gives l0,l1,l3, and Put(2) gives
  // l0,l1,L3. Text ends every line with CR LF, the last one included.
  memo->Lines()->SetText("l1\r\nl2\r\nl3");
  memo->Lines()->Delete(1);
  memo->Lines()->Insert(0, "l0");
  memo->Lines()->Put(2, "L3");
  EXPECT_EQ(memo->Lines()->Text(), "l0\r\nl1\r\nL3\r\n");
  memo->Lines()->Delete(2);  // the last line, whatever ends the text
  EXPECT_EQ(memo->Lines()->Text(), "l0\r\nl1\r\n");
  // Only two lines remain, so index 2 is out of range; out-of-range indices, including negative
  // ones, throw EStringListError.
  EXPECT_THROW(memo->Lines()->Get(2), EStringListError);
  EXPECT_THROW(memo->Lines()->Delete(-1), EStringListError);
  memo->SetReadOnly(true);
  EXPECT_TRUE(memo->ReadOnly());
  // ReadOnly holds back only the user: code can still add a line, taking the count from 2 to 3.
  memo->Lines()->Add("code still writes");
  EXPECT_EQ(memo->Lines()->Count(), 3);
  memo->SetScrollBars(ssVertical);
  EXPECT_EQ(memo->ScrollBars(), ssVertical);
}

TEST_F(Controls, SortedListsKeepOrderAndSelectionStartsEmpty) {
  auto* combo = new TComboBox(form_);
  combo->SetSorted(true);
  combo->SetDropDownCount(30);
  auto* list = new TListBox(form_);
  list->SetSorted(true);
  // Both lists sort without regard to case, giving alain, bernard, Durand, Martin. IndexOf also
  // ignores case, so "DURAND" is found at 2.
  for (TStrings* items : {combo->Items(), list->Items()}) {
    for (const char* s : {"Martin", "bernard", "Durand", "alain"}) items->Add(s);
    std::vector<std::string> got;
    for (int i = 0; i < items->Count(); ++i) got.push_back(items->Get(i));
    EXPECT_EQ(got, (std::vector<std::string>{"alain", "bernard", "Durand", "Martin"}));
    EXPECT_EQ(items->IndexOf("DURAND"), 2);
  }
  // Adding items selects nothing, and the combo's text stays empty.
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_EQ(combo->DropDownCount(), 30);
  combo->SetItemIndex(3);
  EXPECT_EQ(combo->Text(), "Martin");
  combo->Items()->Delete(3);  // the selected item goes: nothing stays selected
  EXPECT_EQ(combo->ItemIndex(), -1);
  // Index 9 is past the three remaining items, so the selection stays at -1 and nothing throws.
  combo->SetItemIndex(9);
  EXPECT_EQ(combo->ItemIndex(), -1);
  // An unsorted list turned sorted sorts what it holds and keeps the selected text.
  auto* late = new TListBox(form_);
  // The items start as c, A, b, and c is selected at index 0. Sorting gives A, b, c, and the
  // selection follows c to index 2.
  late->Items()->SetText("c\nA\nb");
  late->SetItemIndex(0);
  late->SetSorted(true);
  EXPECT_EQ(late->Items()->Text(), "A\r\nb\r\nc\r\n");
  EXPECT_EQ(late->ItemIndex(), 2);
}

// In drop-down-list style, SetText selects the item whose whole text matches without regard to
// case. The combo's text then takes the item's own spelling. "monitor" matches "Monitor" at index
// 1, not "Owner+Monitor". With no match, the selection clears and the text becomes empty.
TEST_F(Controls, DropDownListTextSelectsTheMatchingItem) {
  auto* c = new TComboBox(form_);
  c->SetStyle(csDropDownList);
  c->Items()->SetText("Owner+Monitor\nMonitor\nNone");
  c->SetText("monitor");
  EXPECT_EQ(c->ItemIndex(), 1);
  EXPECT_EQ(c->Text(), "Monitor");
  c->SetText("absent");
  EXPECT_EQ(c->ItemIndex(), -1);
  EXPECT_EQ(c->Text(), "");
}

// --- timers driven by the tick clock ---------------------------------------------------------

TEST_F(Controls, TimerFiresEveryIntervalAndNeverWithIntervalZero) {
  // Each case uses a new clock and a new timer, and the advances add up. 499 falls one short of
  // 500 and fires nothing, while 499 + 1 fires once. Three advances of 500 fire three times, one
  // per message pass. Interval 0 never fires, and neither does a disabled timer.
  struct Case {
    unsigned interval;
    bool enabled;
    std::vector<unsigned> steps;  // clock advances, each followed by message processing
    int fired;
  } cases[] = {
      {500, true, {499}, 0},
      {500, true, {499, 1}, 1},
      {500, true, {500, 500, 500}, 3},
      {0, true, {1000, 100000}, 0},
      {500, false, {5000}, 0},
  };
  for (const Case& c : cases) {
    platform::DrivenClock clock(1000);
    auto* t = new TTimer(form_);
    // The timer is disabled first so the handler and interval are in place before it can start.
    t->SetEnabled(false);
    int fired = 0;
    t->OnTimer = [&fired](TObject*) { ++fired; };
    t->SetInterval(c.interval);
    t->SetEnabled(c.enabled);
    for (unsigned s : c.steps) {
      clock.Advance(s);
      platform::ProcessMessages();
    }
    EXPECT_EQ(fired, c.fired) << c.interval << " " << c.enabled;
    // The timer is deleted before the clock of its case goes out of scope.
    delete t;
  }
}

// The handler sets the interval to 0 and disables the timer on the first tick. Re-enabling it with
// interval 0 gives no tick even after 10000 ms. Setting the interval to 200 on the enabled timer
// starts it again, and it fires after 200 ms.
TEST_F(Controls, TimerStoppedFromItsHandlerAndRestartedWithANewInterval) {
  platform::DrivenClock clock(0);
  auto* t = new TTimer(form_);
  t->SetInterval(500);
  int fired = 0;
  t->OnTimer = [&](TObject*) {
    ++fired;
    t->SetInterval(0);  // as a handler that reads a spin edit holding 0
    t->SetEnabled(false);
  };
  clock.Advance(500);
  platform::ProcessMessages();
  EXPECT_EQ(fired, 1);
  t->SetEnabled(true);
  clock.Advance(10000);
  platform::ProcessMessages();
  EXPECT_EQ(fired, 1);
  t->SetInterval(200);
  clock.Advance(200);
  platform::ProcessMessages();
  EXPECT_EQ(fired, 2);
}

// --- alignment and ownership ---------------------------------------------------------------------

TEST_F(Controls, AlignedControlsShareTheClientArea) {
  // Aligned panels share the area in creation order. The top bar takes 57 px, and the hidden bar
  // takes none. The left panel spans h - 57 - 20 between the top and bottom bars, and the client
  // panel fills what is left right of the splitter.
  form_->SetBounds(0, 0, 800, 600);
  auto* top = new TPanel(form_);
  top->SetHeight(57);
  top->SetAlign(alTop);
  auto* hidden = new TPanel(form_);
  hidden->SetHeight(24);
  hidden->SetAlign(alTop);
  hidden->SetVisible(false);
  auto* left = new TPanel(form_);
  left->SetWidth(150);
  left->SetAlign(alLeft);
  // No alignment is set on the splitter here; it is expected to sit at x = 150, the left panel's
  // right edge.
  auto* split = new TSplitter(form_);
  auto* bottom = new TPanel(form_);
  bottom->SetHeight(20);
  bottom->SetAlign(alBottom);
  auto* client = new TPanel(form_);
  client->SetAlign(alClient);
  // All positions are measured against the form's client widget.
  const int w = form_->ClientWidget()->width(), h = form_->ClientWidget()->height();
  EXPECT_EQ(top->Top(), 0);
  EXPECT_EQ(top->Width(), w);
  EXPECT_EQ(left->Top(), 57);
  EXPECT_EQ(left->Height(), h - 57 - 20);
  EXPECT_EQ(split->Left(), 150);
  EXPECT_EQ(client->Left(), 150 + split->Width());
  EXPECT_EQ(client->Top(), 57);
  EXPECT_EQ(client->Width(), w - 150 - split->Width());
  EXPECT_EQ(bottom->Top(), h - 20);
  // Showing the hidden bar pushes the others down; dragging the splitter widens the left part.
  hidden->SetVisible(true);
  EXPECT_EQ(hidden->Top(), 57);
  EXPECT_EQ(client->Top(), 81);
  // Moving the splitter by 40 widens the left panel from 150 to 190. A move far to the left stops
  // at the splitter's MinSize.
  split->MoveBy(40);
  EXPECT_EQ(left->Width(), 190);
  EXPECT_EQ(client->Left(), 190 + split->Width());
  split->MoveBy(-1000);
  EXPECT_EQ(left->Width(), split->MinSize());
}

// An edit that writes its name into a shared log when destroyed, so the test can see which
// controls went and in what order. The log is not owned and must outlive the edit.
struct Tracked : TEdit {
  Tracked(TComponent* owner, std::vector<std::string>* log, const std::string& name)
      : TEdit(owner), log_(log) {
    SetName(name);
  }
  ~Tracked() override { log_->push_back(Name()); }
  std::vector<std::string>* log_;
};

TEST_F(Controls, ControlsInPanelsGoWithTheirPanelOrTheirForm) {
  std::vector<std::string> log;
  auto* panel = new TPanel(form_);
  auto* inner = new TPanel(form_);
  inner->SetParent(panel);
  new Tracked(form_, &log, "Edit_1");
  auto* e2 = new Tracked(form_, &log, "Edit_2");
  e2->SetParent(panel);
  auto* e3 = new Tracked(form_, &log, "Edit_3");
  e3->SetParent(inner);
  // The QPointer turns null when its widget is destroyed, which shows the Qt widget went along
  // with the control.
  QPointer<QWidget> w3 = e3->Widget();
  EXPECT_EQ(e3->Owner(), form_);
  EXPECT_EQ(e3->Parent(), inner);
  EXPECT_EQ(w3->parentWidget(), inner->Widget());
  const int owned = form_->ComponentCount();

  // panel, inner, Edit_2 and Edit_3 all leave the form's components, hence owned - 4. Edit_2 is
  // destroyed before Edit_3, which sits one level deeper.
  delete panel;  // takes what it holds along, and they leave their owner
  EXPECT_EQ(log, (std::vector<std::string>{"Edit_2", "Edit_3"}));
  EXPECT_TRUE(w3.isNull());
  EXPECT_EQ(form_->ComponentCount(), owned - 4);
  EXPECT_NE(form_->FindComponent("Edit_1"), nullptr);
  EXPECT_EQ(form_->FindComponent("Edit_2"), nullptr);

  auto* p2 = new TPanel(form_);
  new Tracked(p2, &log, "Edit_4");  // owned by the panel this time
  log.clear();
  // Freeing the form destroys Edit_1 directly and Edit_4 through its owning panel. The log is
  // sorted because the test does not fix that order.
  form_->Free();
  // Set to null so TearDown does not free the form a second time.
  form_ = nullptr;
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"Edit_1", "Edit_4"}));
}

// SetName also sets the Qt objectName, and FindComponent ignores case. A lone CR stays in Caption
// but shows as a line break in the QLabel.
TEST_F(Controls, NameIsTheQtObjectNameAndCaptionsShowLineBreaks) {
  auto* l = new TLabel(form_);
  l->SetName("Label1");
  EXPECT_EQ(l->Widget()->objectName(), "Label1");
  EXPECT_EQ(form_->FindComponent("label1"), l);
  l->SetCaption("Aucune nouvelle version de ostrel\rn'est disponible sur internet.");
  EXPECT_EQ(l->Caption(), "Aucune nouvelle version de ostrel\rn'est disponible sur internet.");
  EXPECT_EQ(static_cast<QLabel*>(l->Widget())->text(),
            "Aucune nouvelle version de ostrel\nn'est disponible sur internet.");
}

// A font colour lands in the ButtonText palette role, bold in the widget font, and the hint in the
// tooltip. A control's Color lands in the Base role.
TEST_F(Controls, ButtonsFontsColoursAndHints) {
  auto* b = new TSpeedButton(form_);
  b->SetCaption("X");
  b->SetFlat(true);
  b->Font().SetColor(clRed);
  b->Font().SetStyle(fsBold);
  b->SetHint("Arrêt du CTI");
  EXPECT_EQ(b->Widget()->toolTip(), QString::fromUtf8("Arrêt du CTI"));
  EXPECT_EQ(b->Widget()->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
  EXPECT_TRUE(b->Widget()->font().bold());
  b->Font().SetColor(clNavy);
  EXPECT_EQ(b->Widget()->palette().color(QPalette::ButtonText), QColor(0, 0, 128));
  b->SetEnabled(false);
  EXPECT_FALSE(b->Enabled());
  auto* list = new TListBox(form_);
  list->SetColor(RGB(240, 251, 255));
  EXPECT_EQ(list->Widget()->palette().color(QPalette::Base), QColor(240, 251, 255));
  EXPECT_EQ(clMoneyGreen, RGB(192, 220, 192));
  EXPECT_EQ(ToQColor(clMaroon), QColor(128, 0, 0));
  // clInfoBk is only checked to convert to a valid QColor.
  EXPECT_TRUE(ToQColor(clInfoBk).isValid());
}

// Overrides the pointer enter and leave hooks to record the order in which they are called.
struct HoverButton : TSpeedButton {
  using TSpeedButton::TSpeedButton;
  void MouseEnter() override { log.push_back("enter"); }
  void MouseLeave() override { log.push_back("leave"); }
  std::vector<std::string> log;
};

TEST_F(Controls, SpeedButtonSeesThePointerComeAndGo) {
  auto* b = new HoverButton(form_);
  // The event is sent directly, so no real pointer movement is needed.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b->Widget(), &enter);
  QApplication::sendEvent(b->Widget(), &leave);
  EXPECT_EQ(b->log, (std::vector<std::string>{"enter", "leave"}));
}

// Click() from code and a Qt click() both reach OnClick with the button as sender, which gives 2
// clicks. Once the button has a ModalResult, Click also sets it on the owning form.
TEST_F(Controls, ButtonClickFromCodeFiresOnClickAndSetsModalResult) {
  auto* b = new TButton(form_);
  int clicks = 0;
  b->OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, b);
    ++clicks;
  };
  b->Click();
  static_cast<QPushButton*>(b->Widget())->click();
  EXPECT_EQ(clicks, 2);
  b->SetModalResult(mrOk);
  b->Click();
  EXPECT_EQ(form_->ModalResult(), mrOk);
}

// Radio buttons exclude each other only among siblings of one parent. Checking r[2] unchecks r[0],
// while the button parented on the form stays checked. Checking r[2] again fires no click, so the
// log is 0, 2. Code may still uncheck the last checked button, which leaves none checked.
TEST_F(Controls, RadioButtonsOfOneParentExcludeEachOther) {
  auto* group = new TGroupBox(form_);
  group->SetCaption("Présentation du numéro de :");
  TRadioButton* r[3];
  std::vector<int> clicks;
  for (int i = 0; i < 3; ++i) {
    r[i] = new TRadioButton(form_);
    r[i]->SetParent(group);
    r[i]->OnClick = [&clicks, i](TObject*) { clicks.push_back(i); };
  }
  auto* other = new TRadioButton(form_);  // another parent, another group
  other->SetChecked(true);
  struct Step {
    int check;
    std::vector<bool> state;
  } steps[] = {{0, {true, false, false}}, {2, {false, false, true}}, {2, {false, false, true}}};
  for (const Step& s : steps) {
    r[s.check]->SetChecked(true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i]->Checked(), s.state[i]) << s.check << " " << i;
    EXPECT_TRUE(other->Checked());
  }
  EXPECT_EQ(clicks, (std::vector<int>{0, 2}));  // only a button that becomes checked clicks
  r[2]->SetChecked(false);
  EXPECT_FALSE(r[2]->Checked());
}

TEST_F(Controls, RichEditLinesAreItsText) {
  auto* re = new TRichEdit(form_);
  re->Lines()->Add("Tél : 05 56");
  // The added string holds a CR LF, so it becomes two lines: 1 + 2 = 3. Text ends every line with
  // CR LF.
  re->Lines()->Add("ligne 2\r\nligne 3");
  EXPECT_EQ(re->Lines()->Count(), 3);
  EXPECT_EQ(re->Text(), "Tél : 05 56\r\nligne 2\r\nligne 3\r\n");
  re->SetText("<b>pas du HTML</b>");
  EXPECT_EQ(re->Lines()->Get(0), "<b>pas du HTML</b>");
}

// --- other controls ------------------------------------------------------------------------

TEST_F(Controls, DatePickerSpinEditProgressBarAndGrid) {
  auto* dp = new TDateTimePicker(form_);
  int closeUps = 0;
  dp->OnCloseUp = [&](TObject*) { ++closeUps; };
  const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(14, 30, 15, 0);
  dp->SetDateTime(when);
  // The date and time round-trip within 1e-6 day, and Date drops the time of day.
  EXPECT_NEAR(dp->DateTime(), when, 1e-6);
  EXPECT_DOUBLE_EQ(dp->Date(), EncodeDate(2024, 3, 5));
  dp->CloseUp();
  EXPECT_EQ(closeUps, 1);
  form_->Show();
  // The calendar popup is the top-level window of the picker's calendar widget.
  QWidget* popup = static_cast<QDateTimeEdit*>(dp->Widget())->calendarWidget()->window();
  popup->show();
  // With the popup open, CloseUp hides it and OnCloseUp still fires only once.
  dp->CloseUp();  // the calendar closes: one close-up, not two
  EXPECT_FALSE(popup->isVisible());
  EXPECT_EQ(closeUps, 2);
  // A quarter of a day survives the conversion to a Qt date-time and back.
  EXPECT_DOUBLE_EQ(DateTimeFromQt(DateTimeToQt(0.25)), 0.25);

  auto* spin = new TSpinEdit(form_);
  spin->SetMinValue(0);
  spin->SetMaxValue(600000);
  struct {
    int set, got;
  } spins[] = {{500, 500}, {-3, 0}, {700000, 600000}};
  for (auto s : spins) {
    spin->SetValue(s.set);
    EXPECT_EQ(spin->Value(), s.got);
  }
  auto* free = new TSpinEdit(form_);  // no limits when both are 0
  free->SetValue(-42);
  EXPECT_EQ(free->Value(), -42);

  auto* bar = new TProgressBar(form_);
  bar->SetMax(1000);
  bar->SetPosition(400);
  EXPECT_EQ(bar->Position(), 400);
  bar->SetPosition(5000);
  // The position is clamped to Max: 5000 becomes 1000.
  EXPECT_EQ(bar->Position(), 1000);

  // Cells takes the column first, then the row. With 3 columns and 2 rows, column 3 and row 2 are
  // out of range and throw EInvalidOperation. A cell never set reads as empty.
  auto* grid = new TStringGrid(form_);
  grid->SetColCount(3);
  grid->SetRowCount(2);
  grid->SetCells(2, 1, "C2L1");
  grid->SetCol(1);
  grid->SetRow(1);
  EXPECT_EQ(grid->Cells(2, 1), "C2L1");
  EXPECT_EQ(grid->Cells(0, 0), "");
  EXPECT_EQ(grid->Col(), 1);
  EXPECT_EQ(grid->Row(), 1);
  EXPECT_THROW(grid->Cells(3, 0), EInvalidOperation);
  EXPECT_THROW(grid->SetRow(2), EInvalidOperation);
}

TEST_F(Controls, PicturesLoadFromFilesAndGlyphsShowTheirFirstImage) {
  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "/glyph_2x.png";
  // The image is 32 x 16, so split into two glyphs it gives two 16 x 16 squares.
  QImage img(32, 16, QImage::Format_ARGB32);
  img.fill(Qt::green);
  ASSERT_TRUE(img.save(QString::fromStdString(file)));
  struct Case {
    std::string file;
    bool loads;
  } cases[] = {{file, true}, {dir + "/absent.png", false}, {dir, false}};
  for (const Case& c : cases) {
    // A new picture for each case, so Empty checks a picture that has never loaded anything.
    TPicture p;
    if (c.loads) {
      p.LoadFromFile(c.file);
      EXPECT_EQ(p.Width(), 32);
      EXPECT_EQ(p.Height(), 16);
    } else {
      EXPECT_THROW(p.LoadFromFile(c.file), EInvalidGraphic) << c.file;
      EXPECT_TRUE(p.Empty());
    }
  }
  auto* image = new TImage(form_);
  image->Picture().LoadFromFile(file);
  EXPECT_FALSE(static_cast<QLabel*>(image->Widget())->pixmap().isNull());
  auto* btn = new TBitBtn(form_);
  // The glyph count is set before loading, so the 32 px wide image is cut into two 16 px glyphs.
  // The button's icon takes the first one at 16 x 16.
  btn->SetNumGlyphs(2);
  btn->Glyph().LoadFromFile(file);
  EXPECT_EQ(static_cast<QPushButton*>(btn->Widget())->iconSize(), QSize(16, 16));
  EXPECT_FALSE(static_cast<QPushButton*>(btn->Widget())->icon().isNull());
}

// --- menus -------------------------------------------------------------------------------------

TEST_F(Controls, MenuItemsActFromTheBarAndFromSubmenus) {
  // Creating a main menu on the form makes it the form's Menu. Items are owned by the form and are
  // placed by Add on their parent item.
  auto* menu = new TMainMenu(form_);
  EXPECT_EQ(form_->Menu(), menu);
  std::vector<std::string> log;
  auto item = [&](TMenuItem* parent, const std::string& caption) {
    auto* i = new TMenuItem(form_);
    i->SetCaption(caption);
    i->OnClick = [&log, caption](TObject*) { log.push_back(caption); };
    parent->Add(i);
    return i;
  };
  TMenuItem* orvela = item(menu->Items(), "Orvela");
  TMenuItem* retour = item(orvela, "Retour orvela");
  TMenuItem* line = item(orvela, "-");
  TMenuItem* silent = item(orvela, "Désactive les erreurs scripts");
  TMenuItem* off = item(orvela, "Déconnexion");
  off->SetEnabled(false);
  TMenuItem* hidden = item(orvela, "Cacher");
  hidden->SetVisible(false);
  TMenuItem* es = item(menu->Items(), "es.");
  es->SetHint("Messages en attentes");

  QMenuBar* bar = form_->Window()->menuBar();
  // The two top-level items become the two bar actions, in the order they were added.
  ASSERT_EQ(bar->actions().size(), 2);
  EXPECT_EQ(bar->actions()[1], es->Action());
  // es. has no children, so its action has no submenu and acts on a click of the bar item itself.
  EXPECT_EQ(es->Action()->menu(), nullptr);  // acts on a click of the bar itself
  // The caption "-" turns the item into a separator.
  EXPECT_TRUE(line->Action()->isSeparator());
  EXPECT_FALSE(hidden->Action()->isVisible());

  struct Case {
    TMenuItem* item;
    std::vector<std::string> expected;
  } cases[] = {
      {es, {"es."}},
      {retour, {"Retour orvela"}},
      {off, {}},
      {silent, {"Désactive les erreurs scripts"}},
  };
  // Each item's QAction is triggered. The disabled item logs nothing, and the others log their own
  // caption once.
  for (const Case& c : cases) {
    log.clear();
    c.item->Action()->trigger();
    EXPECT_EQ(log, c.expected) << c.item->Caption();
  }
  // The item's own state decides its tick; Qt's toggling does not.
  EXPECT_FALSE(silent->Checked());
  EXPECT_FALSE(silent->Action()->isChecked());
  // The handler flips Checked; after the trigger, both the item and its QAction read true.
  silent->OnClick = [silent](TObject*) { silent->SetChecked(!silent->Checked()); };
  silent->Action()->trigger();
  EXPECT_TRUE(silent->Checked());
  EXPECT_TRUE(silent->Action()->isChecked());
  // A handler may change the menu it was clicked from.
  retour->OnClick = [&](TObject*) { item(orvela, "Nouveau"); };
  retour->Action()->trigger();
  platform::ProcessMessages();
  EXPECT_EQ(orvela->Count(), 6);
  EXPECT_NE(orvela->Items(5)->Action(), nullptr);
}

// --- exceptions that leave a handler ------------------------------------------------------------

TEST_F(Controls, ExceptionInAHandlerIsShownInTheErrorBoxWithTheApplicationTitle) {
  auto* button = new TButton(form_);
  auto* menu = new TMainMenu(form_);
  auto* mi = new TMenuItem(form_);
  menu->Items()->Add(mi);
  auto* edit = new TEdit(form_);
  platform::DrivenClock clock(0);
  auto* timer = new TTimer(form_);
  // The timer stays off until the timer case turns it on. That case advances the clock by exactly
  // the 10 ms interval and then turns the timer off again.
  timer->SetEnabled(false);
  timer->SetInterval(10);

  struct Case {
    const char* source;
    std::function<void()> arm;
    std::function<void()> fire;
    std::string text;
  } cases[] = {
      {"button", [&] { button->OnClick = [](TObject*) { throw Exception("Erreur sur appel 0556"); }; },
       [&] { button->Click(); }, "Erreur sur appel 0556"},
      {"menu", [&] { mi->OnClick = [](TObject*) { throw std::runtime_error("plain failure"); }; },
       [&] { mi->Action()->trigger(); }, "plain failure"},
      {"edit change", [&] { edit->OnChange = [](TObject*) { throw EConvertError("'x' n'est pas un entier"); }; },
       [&] { edit->SetText("x"); }, "'x' n'est pas un entier"},
      {"timer", [&] { timer->OnTimer = [](TObject*) { throw Exception("timer"); }; },
       [&] {
         timer->SetEnabled(true);
         clock.Advance(10);
         platform::ProcessMessages();
         timer->SetEnabled(false);
       },
       "timer"},
      {"foreign", [&] { button->OnClick = [](TObject*) { throw 42; }; }, [&] { button->Click(); },
       "Exception inconnue"},
  };
  for (const Case& c : cases) {
    dialogs_.clear();
    c.arm();
    EXPECT_NO_THROW(c.fire()) << c.source;
    ASSERT_EQ(dialogs_.size(), 1u) << c.source;
    EXPECT_EQ(dialogs_[0].caption, "Ostrel") << c.source;
    EXPECT_EQ(dialogs_[0].text, c.text) << c.source;
    EXPECT_EQ(dialogs_[0].type, mtError) << c.source;
    ASSERT_EQ(dialogs_[0].buttons.size(), 1u);
    EXPECT_EQ(dialogs_[0].buttons[0].caption, "OK");
  }
  // OnException takes the exception instead of the box.
  std::string seen;
  // With OnException set, the handler receives the sender and the exception, and no dialog is
  // recorded.
  Application->OnException = [&](TObject* sender, const Exception& e) {
    EXPECT_EQ(sender, button);
    seen = e.Message();
  };
  dialogs_.clear();
  button->OnClick = [](TObject*) { throw Exception("vers OnException"); };
  button->Click();
  EXPECT_EQ(seen, "vers OnException");
  EXPECT_TRUE(dialogs_.empty());
}

// Screen reports the size of the primary QScreen's geometry.
TEST_F(Controls, ScreenSizeIsThePrimaryScreens) {
  const QRect g = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(Screen->Width(), g.width());
  EXPECT_EQ(Screen->Height(), g.height());
  EXPECT_GT(Screen->Width(), 0);
}

}  // namespace
