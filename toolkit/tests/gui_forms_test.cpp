/*
 * Drives toolkit forms through the global Application and checks their life events, closing,
 * activation, placement, titles, modal runs and the message hook. Probe and TProbeForm append to
 * the shared gLog at construction, Loaded, OnCreate and OnDestroy, so most tests compare gLog with
 * an exact expected sequence. The Forms fixture clears gLog, reinitialises the application and
 * installs a dialog responder that records each request and returns answer_. TearDown destroys
 * every form, reinitialises again, puts the earlier responder back and nulls FormA and FormB, so
 * each test starts with no forms and no stale references.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWindow>

#include "platform/messages/messages.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/extctrls.h"

using namespace toolkit;

namespace {

// Ordered record of life events shared by every probe and form. SetUp clears it, and some tests
// clear it again part-way so that only the steps under test are compared.
std::vector<std::string> gLog;

// A component that reports its construction and its Loaded call.
struct Probe : TEdit {
  // The "(loading)" tag records whether Loading() is already true during construction. The first
  // test expects the tag on every edit built inside a form constructor run by CreateForm.
  Probe(TComponent* owner, const std::string& name) : TEdit(owner) {
    SetName(name);
    gLog.push_back("create " + name + (Loading() ? " (loading)" : ""));
  }
  // The base Loaded runs before the log line. The expected logs show no "(loading)" tag here, so
  // Loading() is already false when this line is written.
  void Loaded() override {
    TEdit::Loaded();
    gLog.push_back("loaded " + Name() + (Loading() ? " (loading)" : ""));
  }
};

// A form with Panel1 and two Probe edits, where only Edit_1 sits on the panel. Each child name is
// prefixed with the form name, so the lines from FormA and FormB can be told apart in one log.
struct TProbeForm : TForm {
  // The name defaults to "FormA". The tests create the second form with CreateForm(FormB,
  // "FormB"), which gives that instance and its children the FormB prefix.
  explicit TProbeForm(TComponent* owner, std::string name = "FormA") : TForm(owner) {
    SetName(name);
    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Edit_1 = new Probe(this, name + ".Edit_1");
    Edit_1->SetParent(Panel1);
    Edit_2 = new Probe(this, name + ".Edit_2");
    // The handlers capture this, so they log the name of the form they were built for. The first
    // test expects OnCreate after the form's own "loaded form" line.
    OnCreate = [this](TObject*) { gLog.push_back("OnCreate " + Name()); };
    // The logged Edit_1 name is what the close tests look for, for example "OnDestroy FormB
    // FormB.Edit_1" as the last line once a form is freed.
    OnDestroy = [this](TObject*) {
      // The whole form is still there for the handler.
      gLog.push_back("OnDestroy " + Name() + " " + Edit_1->Name());
    };
  }
  // TForm::Loaded runs first. In the expected log, both children's "loaded" lines come before this
  // form's line.
  void Loaded() override {
    TForm::Loaded();
    gLog.push_back("loaded form " + Name());
  }
  TPanel* Panel1;
  Probe* Edit_1;
  Probe* Edit_2;
};

// Global references filled by CreateForm, which takes them by reference. TearDown nulls them after
// DestroyForms so that no test sees a freed form.
TProbeForm* FormA = nullptr;
TProbeForm* FormB = nullptr;

class Forms : public ::testing::Test {
 protected:
  // SetTitle matters later: the failing-close test expects a dialog caption equal to this title.
  void SetUp() override {
    gLog.clear();
    Application->Initialize();
    Application->SetTitle("Ostrel");
    // SetDialogResponder returns the responder it replaces. It is kept in previous_ so that
    // TearDown can restore it.
    previous_ = SetDialogResponder([this](DialogRequest& r) {
      dialogs_.push_back(r);
      return answer_;
    });
  }
  // Forms are destroyed before Initialize, so their OnDestroy handlers still run against the
  // application they were created in.
  void TearDown() override {
    Application->DestroyForms();
    Application->Initialize();
    SetDialogResponder(previous_);
    FormA = FormB = nullptr;
  }
  DialogResponder previous_;
  std::vector<DialogRequest> dialogs_;
  // Answer that every recorded dialog receives. It is mrOk unless a test assigns another value.
  int answer_ = mrOk;
};

// The creation order is checked in full: children are created while loading, then each child's
// Loaded, then the form's Loaded, then OnCreate. FormB starts only after FormA's OnCreate.
TEST_F(Forms, ComponentsThenLoadedThenOnCreateAndTheFirstFormIsTheMainForm) {
  Application->CreateForm(FormA);
  Application->CreateForm(FormB, "FormB");
  EXPECT_EQ(gLog, (std::vector<std::string>{
                      "create FormA.Edit_1 (loading)", "create FormA.Edit_2 (loading)",
                      "loaded FormA.Edit_1", "loaded FormA.Edit_2", "loaded form FormA",
                      "OnCreate FormA",
                      "create FormB.Edit_1 (loading)", "create FormB.Edit_2 (loading)",
                      "loaded FormB.Edit_1", "loaded FormB.Edit_2", "loaded form FormB",
                      "OnCreate FormB"}));
  // The first form created through CreateForm becomes MainForm. The Application's components list
  // holds forms in creation order.
  EXPECT_EQ(Application->MainForm(), FormA);
  EXPECT_EQ(Application->Components(0), FormA);
  EXPECT_EQ(Application->Components(1), FormB);
  // Children built in the form constructor with the form as owner are found by name and report the
  // form as owner.
  EXPECT_EQ(FormA->FindComponent("Panel1")->Owner(), FormA);
}

// OnCreate compares Instance with this. That comparison holds only if CreateForm stores the new
// form in the passed reference before OnCreate runs.
struct TSelfRef : TForm {
  explicit TSelfRef(TComponent* o) : TForm(o) {
    OnCreate = [this](TObject*) { sawSelf = (Instance == this); };
  }
  static inline TSelfRef* Instance = nullptr;
  bool sawSelf = false;
};

TEST_F(Forms, GlobalReferenceIsSetBeforeOnCreateRuns) {
  Application->CreateForm(TSelfRef::Instance);
  EXPECT_TRUE(TSelfRef::Instance->sawSelf);
  // Instance is a static that TearDown does not reset, so the test clears it itself.
  TSelfRef::Instance = nullptr;
}

TEST_F(Forms, ClosingTheMainFormEndsTheRunAndFreesEveryFormNewestFirst) {
  Application->CreateForm(FormA);
  Application->CreateForm(FormB, "FormB");
  FormA->OnClose = [](TObject*, TCloseAction& a) {
    gLog.push_back("OnClose FormA");
    a = caHide;
  };
  FormB->Show();  // another window stays open
  int attempts = 0;
  // The window's callback runs only when Run's message loop dispatches the posted WM_USER, so both
  // Close calls happen inside the running program. On the first message the handler is swapped to
  // refuse with caNone, the refusal is checked, and then a caFree handler is installed before the
  // Close that ends the run.
  platform::HWND closer = platform::AllocateHWnd([&](platform::Message&) {
    if (++attempts == 1) {
      // The first close is refused by the handler; the program goes on.
      FormA->OnClose = [](TObject*, TCloseAction& a) {
        gLog.push_back("refused");
        a = caNone;
      };
      FormA->Close();
      EXPECT_FALSE(Application->Terminated());
      FormA->OnClose = [](TObject*, TCloseAction& a) {
        gLog.push_back("OnClose FormA");
        a = caFree;  // whatever the action, the main form's close ends the program
      };
    }
    FormA->Close();
  });
  // The message is posted before Run, which is why it waits in the queue until the loop starts.
  platform::PostMessage(closer, platform::WM_USER, 0, 0);
  // The creation lines are dropped, so the log holds only what happens during the run.
  gLog.clear();
  Application->Run();
  platform::DeallocateHWnd(closer);
  EXPECT_TRUE(Application->Terminated());
  // The expected order shows the refusal, then the accepted close, then both OnDestroy lines.
  // FormB, created last, is destroyed before FormA.
  EXPECT_EQ(gLog, (std::vector<std::string>{"refused", "OnClose FormA", "OnDestroy FormB FormB.Edit_1",
                                            "OnDestroy FormA FormA.Edit_1"}));
  // After the run no form is left in the application, and MainForm is cleared.
  EXPECT_EQ(Application->ComponentCount(), 0);
  EXPECT_EQ(Application->MainForm(), nullptr);
}

// For a form that is not the main form, each close action is tried both through Close() and
// through the window's own close. No case may end the program.
TEST_F(Forms, CloseActionsOfAnOrdinaryForm) {
  Application->CreateForm(FormA);
  struct Case {
    TCloseAction action;
    bool visibleAfter;
    bool freed;
    bool byWindowSystem;  // the window's close box rather than Close()
  } cases[] = {
      {caNone, true, false, false},
      {caHide, false, false, false},
      {caMinimize, true, false, false},
      {caFree, false, true, false},
      {caNone, true, false, true},
      {caHide, false, false, true},
      {caFree, false, true, true},
  };
  // A fresh FormB is created for each case. Unfreed forms are freed at the end of the case, so the
  // next CreateForm starts clean.
  for (const Case& c : cases) {
    gLog.clear();
    Application->CreateForm(FormB, "FormB");
    FormB->Show();
    FormB->OnClose = [&c](TObject* sender, TCloseAction& a) {
      // Every close starts with caHide as the action offered to the handler. The handler then
      // overwrites it with the action for the case.
      EXPECT_EQ(a, caHide);  // the default offered to the handler
      a = c.action;
    };
    // A QPointer becomes null when its widget is destroyed, so window.isNull() tells whether the
    // form was freed without touching FormB.
    QPointer<QWidget> window = FormB->Widget();
    if (c.byWindowSystem)
      FormB->Window()->close();
    else
      FormB->Close();
    platform::ProcessMessages();  // a freed form goes once the event is over
    EXPECT_FALSE(Application->Terminated());
    // Only the caFree rows expect the widget to be gone. caNone and caMinimize leave the form
    // visible, and caHide hides it.
    EXPECT_EQ(window.isNull(), c.freed) << c.action;
    if (!c.freed) {
      EXPECT_EQ(FormB->Visible(), c.visibleAfter) << c.action;
      if (c.action == caMinimize) {
        EXPECT_TRUE(FormB->Window()->isMinimized());
      }
      FormB->Free();
    } else {
      // A freed form ran OnDestroy, so its line is the last one in the log.
      EXPECT_EQ(gLog.back(), "OnDestroy FormB FormB.Edit_1");
    }
  }
}

// An exception thrown by OnClose is caught. It is shown through the dialog responder with the
// exception text and the application title as caption, and the form stays visible.
TEST_F(Forms, AFailingCloseHandlerKeepsTheWindowAndShowsTheError) {
  Application->CreateForm(FormA);
  Application->CreateForm(FormB, "FormB");
  FormB->Show();
  FormB->OnClose = [](TObject*, TCloseAction&) { throw Exception("fermeture impossible"); };
  FormB->Close();
  EXPECT_TRUE(FormB->Visible());
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].text, "fermeture impossible");
  EXPECT_EQ(dialogs_[0].caption, "Ostrel");
}

// OnActivate counts each time a form becomes active. The fourth step shows FormA while it is
// already active, and both counts stay at 2 and 1.
TEST_F(Forms, OnActivateFiresEachTimeTheWindowBecomesActive) {
  Application->CreateForm(FormA);
  Application->CreateForm(FormB, "FormB");
  int a = 0, b = 0;
  FormA->OnActivate = [&](TObject*) { ++a; };
  FormB->OnActivate = [&](TObject*) { ++b; };
  // Twenty passes of the message loop give the window system time to deliver activation events
  // before the counters are read.
  auto settle = [] {
    for (int i = 0; i < 20; ++i) platform::ProcessMessages();
  };
  struct Step {
    TForm* show;
    int a, b;
  };
  const Step steps[] = {{FormA, 1, 0}, {FormB, 1, 1}, {FormA, 2, 1}, {FormA, 2, 1}, {FormB, 2, 2}};
  for (const Step& s : steps) {
    s.show->Show();
    settle();
    EXPECT_EQ(a, s.a) << s.show->Name();
    EXPECT_EQ(b, s.b) << s.show->Name();
    EXPECT_TRUE(s.show->Active());
  }
}

// The window system may tell a window it is active once it is hidden already (the activation
// was on its way): what OnActivate does (look-ups, a page, a box) is for a window on the screen,
// and run inside that notice it let the window system's next one in under it (a crash).
TEST_F(Forms, AnActivationArrivingForAHiddenWindowRunsNothing) {
  Application->CreateForm(FormA);
  Application->CreateForm(FormB, "FormB");
  int b = 0;
  FormB->OnActivate = [&](TObject*) { ++b; };
  auto settle = [] {
    for (int i = 0; i < 20; ++i) platform::ProcessMessages();
  };
  FormB->Show();
  settle();
  ASSERT_EQ(b, 1);
  FormB->Hide();
  FormA->Show();
  settle();
  // sendEvent delivers the activation at once to the hidden FormB. This reproduces a notice that
  // arrives after the hide, and the counter must stay at 1.
  QEvent late(QEvent::WindowActivate);
  QCoreApplication::sendEvent(FormB->Window(), &late);
  EXPECT_EQ(b, 1);
  FormB->Show();
  settle();
  EXPECT_EQ(b, 2) << "shown again, it is active again";
}

// Each position mode is checked on a 200x100 form placed at 7,9. With the main form at 0,0 and
// 400x300, poMainFormCenter gives (400-200)/2 = 100 and (300-100)/2 = 100. On a 1920-wide screen,
// the screen-centre modes give a left of (1920-200)/2 = 860.
TEST_F(Forms, PositionBorderAndStayOnTop) {
  Application->CreateForm(FormA);
  FormA->SetBounds(0, 0, 400, 300);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  Application->CreateForm(FormB, "FormB");
  struct Case {
    TPosition position;
    int left, top;
  } cases[] = {
      {poScreenCenter, (screen.width() - 200) / 2, (screen.height() - 100) / 2},
      {poDesktopCenter, (screen.width() - 200) / 2, (screen.height() - 100) / 2},
      {poMainFormCenter, 100, 100},
      {poDesigned, 7, 9},
  };
  for (const Case& c : cases) {
    // These forms are made with new rather than CreateForm, so AfterConstruction is called
    // explicitly before use.
    auto* f = new TForm(Application);
    f->AfterConstruction();
    f->SetBounds(7, 9, 200, 100);
    f->SetPosition(c.position);
    f->Show();
    EXPECT_EQ(f->Left(), c.left) << c.position;
    EXPECT_EQ(f->Top(), c.top) << c.position;
    f->Free();
  }
  // bsToolWindow must give a Qt::Tool window, and fsStayOnTop must set WindowStaysOnTopHint.
  FormB->SetBorderStyle(bsToolWindow);
  FormB->SetFormStyle(fsStayOnTop);
  EXPECT_EQ(FormB->Window()->windowType(), Qt::Tool);
  EXPECT_TRUE(FormB->Window()->windowFlags() & Qt::WindowStaysOnTopHint);
  // Setting the client size must read back unchanged, independently of the frame the window system
  // adds.
  FormB->SetClientWidth(283);
  FormB->SetClientHeight(58);
  EXPECT_EQ(FormB->ClientWidth(), 283);
  EXPECT_EQ(FormB->ClientHeight(), 58);
  FormB->SetCaption("0611223344");
  EXPECT_EQ(FormB->Caption(), "0611223344");
  EXPECT_EQ(FormB->Window()->windowTitle(), "0611223344");
}

// The titles Qt would read as a "modified" mark: what the title bar gets is the caption as it is.
const char* const kMarkedTitles[] = {"0612[*]345678", "[*]", "[*][*]", "a[*]b[*][*]c", "[[*]]", "0611223344"};

// Each marked title must reach the native window's title unchanged, including "[*]" sequences that
// Qt would otherwise read as a modified mark.
TEST_F(Forms, TheTitleBarShowsTheCaptionAsItIs) {
  Application->CreateForm(FormA);
  // winId() creates the native window, so windowHandle() is non-null when the title is read.
  FormA->Window()->winId();  // the title bar's window
  for (const char* caption : kMarkedTitles) {
    FormA->SetCaption(caption);
    EXPECT_EQ(FormA->Caption(), caption);
    EXPECT_EQ(FormA->Window()->windowHandle()->title().toStdString(), caption);
  }
}

// Forms placed over the main window's top panel are pushed down to the panel's bottom edge. Forms
// clear of it, whether lower or beside the main window, keep their place.
TEST_F(Forms, NoOtherWindowStandsOverTheMainWindowsBars) {
  Application->CreateForm(FormA);
  FormA->SetBounds(0, 0, 600, 400);
  FormA->Panel1->SetAlign(alTop);
  FormA->Panel1->SetHeight(40);
  FormA->Show();
  for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  QWidget* bar = FormA->Panel1->Widget();
  // The global y of the panel's lower edge is the smallest top a form over the bars may have.
  const int below = bar->mapToGlobal(QPoint(0, bar->height())).y();
  struct Case {
    int left, top;
    int expectedTop;
  } cases[] = {
      {7, 0, below},        // over the bars: moved down below them
      {7, 9, below},        // its lower part only over them: moved too
      {7, 300, 300},        // below them: left where it is
      {700, 0, 0},          // beside the main window: left where it is
  };
  for (const Case& c : cases) {
    auto* f = new TForm(Application);
    f->AfterConstruction();
    f->SetBounds(c.left, c.top, 200, 100);
    f->Show();
    EXPECT_EQ(f->Top(), c.expectedTop) << c.left << "," << c.top;
    EXPECT_EQ(f->Left(), c.left);
    // Moved up again while shown, it goes back below the bars.
    f->SetTop(c.top);
    EXPECT_EQ(f->Top(), c.expectedTop) << c.left << "," << c.top << " moved";
    f->Free();
  }
  // The main window itself stays where it is put.
  FormA->SetTop(0);
  EXPECT_EQ(FormA->Top(), 0);
}

TEST_F(Forms, ShowModalRunsUntilAResultIsSet) {
  Application->CreateForm(FormA);
  Application->CreateForm(FormB, "FormB");
  auto* ok = new TButton(FormB);
  ok->SetModalResult(mrOk);
  // The posted message clicks a button whose ModalResult is mrOk, which ends the modal loop.
  // ShowModal then returns mrOk and leaves the form hidden.
  platform::HWND wnd = platform::AllocateHWnd([&](platform::Message&) { ok->Click(); });
  platform::PostMessage(wnd, platform::WM_USER, 0, 0);
  EXPECT_EQ(FormB->ShowModal(), mrOk);
  EXPECT_FALSE(FormB->Visible());
  // Calling ShowModal on a form that is already visible throws EInvalidOperation.
  FormB->Show();
  EXPECT_THROW(FormB->ShowModal(), EInvalidOperation);
  platform::DeallocateHWnd(wnd);
}

// The TApplicationEvents hook sees each queued message before its window. Setting handled to true
// stops the window from seeing it, so wParam 2 never reaches the window while the hook exists.
TEST_F(Forms, ApplicationEventsSeeQueuedMessagesFirst) {
  Application->CreateForm(FormA);
  auto* events = new TApplicationEvents(FormA);
  std::vector<std::string> log;
  events->OnMessage = [&](platform::Message& m, bool& handled) {
    log.push_back("hook " + std::to_string(m.wParam));
    handled = m.wParam == 2;
  };
  platform::HWND wnd = platform::AllocateHWnd(
      [&](platform::Message& m) { log.push_back("window " + std::to_string(m.wParam)); });
  platform::PostMessage(wnd, platform::WM_USER, 1, 0);
  platform::PostMessage(wnd, platform::WM_USER, 2, 0);
  platform::ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"hook 1", "window 1", "hook 2"}));
  // Once the hook object is deleted, messages go straight to the window.
  delete events;
  log.clear();
  platform::PostMessage(wnd, platform::WM_USER, 2, 0);
  platform::ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"window 2"}));
  platform::DeallocateHWnd(wnd);
}

}  // namespace
