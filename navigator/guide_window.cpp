/*
 * Builds the guide window in code: a sorted title list, a bold label and a memo for the chosen
 * title's text, a close button and a hidden button that loads the titles. Each activation moves
 * the window to the screen's top right, empties the list and memo, and loads the titles for the
 * client named by the caption through the window's own session on the main window's chosen host.
 * FitTitles then widens the list so no title is cut. A click on a title queries that title's text
 * for the same client, and closing the window closes the session.
 */
#include "navigator/guide_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace navigator {

using namespace toolkit;

TForm2* Form2 = nullptr;

TForm2::TForm2(TComponent* owner) : TForm(owner), GuideSession(std::make_unique<MysqlSession>()) {
  SetName("Form2");
  SetCaption("");
  SetBounds(0, 0, 547, 354);
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetBounds(144, 8, 361, 16);
  Label1->SetCaption("");
  Label1->Font().SetStyle(fsBold);

  ListBox1 = new TListBox(this);
  ListBox1->SetName("ListBox1");
  ListBox1->SetParent(this);
  ListBox1->SetBounds(8, 32, 121, 265);
  // Sorted, so titles show alphabetically whatever order the query returns them in.
  ListBox1->SetSorted(true);
  ListBox1->Font().SetStyle(fsBold);
  ListBox1->OnClick = [this](TObject* s) { ListBox1Click(s); };
  // Focus given by the window's activation would make the first title current and show its
  // text; only the operator's choice may.
  ListBox1->Widget()->setFocusPolicy(Qt::ClickFocus);

  Memo1 = new TMemo(this);
  Memo1->SetName("Memo1");
  Memo1->SetParent(this);
  Memo1->SetBounds(144, 32, 361, 265);
  Memo1->SetScrollBars(ssVertical);
  Memo1->SetText("");

  Button1 = new TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetBounds(430, 302, 75, 25);
  Button1->SetCaption("Fermer");
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };

  Button2 = new TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetBounds(8, 302, 75, 25);
  Button2->SetCaption("Button2");
  Button2->SetVisible(false);
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
}

TForm2::~TForm2() {
  if (Form2 == this) Form2 = nullptr;
}

void TForm2::FormActivate(TObject* Sender) {
  // Left becomes screen width − window width − 1, for example 1920 − 547 − 1 = 1372, which keeps
  // the right edge one pixel inside the screen.
  SetTop(0);
  SetLeft(Screen->Width() - Width() - 1);
  ListBox1->Clear();
  Memo1->Clear();
  Button2Click(Sender);
}

void TForm2::Button2Click(TObject* Sender) {
  const std::string host = Form1 ? Form1->ComboBox_2->Text() : std::string();
  if (!GuideSession->Open(host)) {
    ShowMessage(kSelectConnection);
    return;
  }
  // The client name comes from a page title: it may hold quotes.
  const auto result =
      GuideSession->Query("SELECT TITRE FROM guide where client='" + GuideSession->Escape(Caption()) + "'");
  if (!result.HasResult()) {
    SetCaption(kEmptyTable);
    return;
  }
  // Every column of every row becomes an item, so a one-column result gives one title per row.
  for (const MysqlSession::Row& row : result.rows)
    for (const std::string& title : row) ListBox1->Items()->Add(title);
  FitTitles();
}

void TForm2::FitTitles() {
  auto* list = qobject_cast<QListWidget*>(ListBox1->Widget());
  // Without a QListWidget the layout is left as it is.
  if (!list) return;
  // The widest title, the list's frame and room for a vertical scroll bar.
  const int needed = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                     list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
  // needed adds sizeHintForColumn(0), the widest title, to both frame edges, a scroll bar's width
  // and 4 pixels. Zero or a negative grow means every title already fits.
  int grow = needed - ListBox1->Width();
  if (grow <= 0) return;
  // The window grows as far as the screen allows; past that the text box gives up the rest.
  const int room = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry().width()
                                                    : Width() + grow;
  // wider is the part of grow the window itself takes: the space left before its width reaches the
  // available width minus one, never negative. With room 1920, width 547 and grow 60, wider is 60;
  // with room 600 it is 52, and the memo gives up the other 8. Without a primary screen, room is
  // width + grow, so wider is grow − 1.
  const int wider = std::min(grow, std::max(0, room - 1 - Width()));
  // The list takes all of grow and the controls to its right shift by grow. The memo then shrinks
  // by what the window could not take, never below 80 pixels, and the label and button follow the
  // memo's width and right edge.
  ListBox1->SetWidth(ListBox1->Width() + grow);
  for (toolkit::TControl* c : std::initializer_list<toolkit::TControl*>{Label1, Memo1, Button1})
    c->SetLeft(c->Left() + grow);
  Memo1->SetWidth(std::max(80, Memo1->Width() - (grow - wider)));
  Label1->SetWidth(Memo1->Width());
  Button1->SetLeft(Memo1->Left() + Memo1->Width() - Button1->Width());
  // Widens the window by wider and moves it left by the same amount, so its right edge stays one
  // pixel inside Screen->Width().
  SetBounds(Screen->Width() - (Width() + wider) - 1, Top(), Width() + wider, Height());
}

void TForm2::ListBox1Click(TObject* Sender) {
  Memo1->Clear();
  const int index = ListBox1->ItemIndex();
  if (index < 0) return;  // a click beside the items chooses nothing
  // The label shows the chosen title, and its caption is what the query then matches, together
  // with the window caption as client.
  Label1->SetCaption(ListBox1->Items()->Strings(index));
  const auto result = GuideSession->Query("SELECT texte FROM guide where titre='" +
                                          GuideSession->Escape(Label1->Caption()) + "' and client='" +
                                          GuideSession->Escape(Caption()) + "'");
  // When the query has no result set, the caption becomes kEmptyTable and the memo stays empty.
  if (!result.HasResult()) {
    SetCaption(kEmptyTable);
    return;
  }
  // Each text is split with SplitLines so that every line becomes its own memo line.
  for (const MysqlSession::Row& row : result.rows)
    for (const std::string& text : row)
      for (const std::string& line : SplitLines(text)) Memo1->Lines()->Add(line);
}

void TForm2::Button1Click(TObject* Sender) { Close(); }

void TForm2::FormClose(TObject* Sender, TCloseAction& Action) { GuideSession->Close(); }

}  // namespace navigator
