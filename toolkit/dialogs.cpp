#include "toolkit/dialogs.h"

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QFontMetrics>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "platform/shell/shell.h"
#include "platform/text/printable.h"
#include "toolkit/application.h"
#include "toolkit/control_text.h"

namespace toolkit {

namespace {

DialogResponder& Responder() {
  static DialogResponder r;
  return r;
}

QString Q(const std::string& s) {
  QString q = QString::fromStdString(s);
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  q.replace(QChar('\r'), QChar('\n'));
  return q;
}

// Without a screen nobody could answer a real dialog: say so and take it as closed.
bool Headless() {
  return QGuiApplication::platformName() == QLatin1String("offscreen") ||
         QGuiApplication::platformName() == QLatin1String("minimal");
}

// The window system writes titles larger and bolder than the dialog's text, beside the
// window's icon and buttons: the dialog is made wide enough for the whole title.
void FitTitle(QDialog* d) {
  QFont font = d->font();
  font.setBold(true);
  font.setPointSize(std::max(font.pointSize(), 10));
  const int need = QFontMetrics(font).horizontalAdvance(d->windowTitle()) + 120;
  // Both dialogs size themselves from their contents: the text is given the room.
  if (auto* box = qobject_cast<QMessageBox*>(d)) {
    // The box's label is given a least width: never less than its own lines.
    int text = 0;
    for (const QString& line : box->text().split('\n'))
      text = std::max(text, QFontMetrics(box->font()).horizontalAdvance(line));
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }").arg(std::max(text + 2, need - 40)));
  } else if (auto* label = d->findChild<QLabel*>()) {
    label->setMinimumWidth(std::max(label->minimumWidth(), need - 16));
  }
}

// A box belongs to the window the operator is in, so it never opens behind it.
void OwnedByActiveWindow(QDialog* d) {
  if (QWidget* owner = QApplication::activeWindow()) d->setParent(owner, d->windowFlags());
}

// What a box says is shown as it is written: a page's or a peer's text is never markup, and no
// link in it is handed to the desktop.
void PlainLabels(QDialog* d) {
  for (QLabel* label : d->findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() &
                                   ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
  }
}

// A program that started another one shows its boxes above every window, or the window of the
// program just started, coming up a moment later, would hide the box that speaks of it.
void AboveStartedPrograms(QDialog* d) {
  if (platform::ProgramsStarted() > 0) d->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

int Run(DialogRequest& req) {
  if (Responder()) return Responder()(req);
  if (!qApp || Headless()) {
    std::fprintf(stderr, "dialog without responder: [%s] %s\n", platform::Printable(req.caption).c_str(),
                 platform::Printable(req.text, true).c_str());
    return mrNone;
  }
  switch (req.kind) {
    case DialogKind::InputQuery: {
      std::unique_ptr<QDialog> d(BuildDialog(req));
      OwnedByActiveWindow(d.get());
      AboveStartedPrograms(d.get());
      PlainLabels(d.get());  // a new parent may have brought a style change
      if (d->exec() != QDialog::Accepted) return mrCancel;
      req.value = static_cast<QInputDialog*>(d.get())->textValue().toStdString();
      return mrOk;
    }
    case DialogKind::OpenFile: {
      // "Text|*.txt|All|*" becomes Qt's "Text (*.txt);;All (*)".
      QStringList parts = QString::fromStdString(req.filter).split('|');
      QStringList filters;
      for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
      QString f = QFileDialog::getOpenFileName(nullptr, WindowTitleText(req.caption),
                                               QString::fromStdString(req.value),
                                               filters.join(";;"));
      if (f.isEmpty()) return mrCancel;
      req.value = f.toStdString();
      return mrOk;
    }
    default: {
      std::unique_ptr<QDialog> d(BuildDialog(req));
      OwnedByActiveWindow(d.get());
      AboveStartedPrograms(d.get());
      PlainLabels(d.get());  // a new parent may have brought a style change
      auto* box = static_cast<QMessageBox*>(d.get());
      box->exec();
      if (QAbstractButton* clicked = box->clickedButton()) return clicked->property("result").toInt();
      return mrNone;
    }
  }
}

DialogButton Button(TMsgDlgBtn b) {
  static const int results[] = {mrYes,   mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrHelp};
  return {MsgDlgButtonCaption(b), results[b]};
}

}  // namespace

QDialog* BuildDialog(const DialogRequest& req) {
  if (req.kind == DialogKind::InputQuery) {
    auto* d = new QInputDialog;
    d->setWindowTitle(WindowTitleText(req.caption));
    d->setLabelText(Q(req.text));
    d->setTextValue(QString::fromStdString(req.value));
    d->setOkButtonText(QStringLiteral("OK"));
    d->setCancelButtonText(QStringLiteral("Annuler"));
    for (QPushButton* b : d->findChildren<QPushButton*>())
      b->setProperty("result", b->text() == QStringLiteral("OK") ? mrOk : mrCancel);
    FitTitle(d);
    PlainLabels(d);
    return d;
  }
  auto* box = new QMessageBox;
  box->setWindowTitle(WindowTitleText(req.caption));
  box->setTextFormat(Qt::PlainText);
  box->setText(Q(req.text));
  switch (req.type) {
    case mtWarning: box->setIcon(QMessageBox::Warning); break;
    case mtError: box->setIcon(QMessageBox::Critical); break;
    case mtInformation: box->setIcon(QMessageBox::Information); break;
    case mtConfirmation: box->setIcon(QMessageBox::Question); break;
    default: box->setIcon(QMessageBox::NoIcon); break;
  }
  for (const auto& b : req.buttons) {
    QMessageBox::ButtonRole role = QMessageBox::ActionRole;
    if (b.result == mrCancel) role = QMessageBox::RejectRole;
    if (b.result == mrOk || b.result == mrYes) role = QMessageBox::AcceptRole;
    box->addButton(Q(b.caption), role)->setProperty("result", b.result);
  }
  FitTitle(box);
  PlainLabels(box);  // after the style sheet, whose change gives the box's label its flags again
  return box;
}

DialogResponder SetDialogResponder(DialogResponder responder) {
  DialogResponder old = std::move(Responder());
  Responder() = std::move(responder);
  return old;
}

std::string MsgDlgCaption(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Avertissement";
    case mtError: return "Erreur";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirmation";
    default: return Application ? Application->Title() : std::string();
  }
}

std::string MsgDlgButtonCaption(TMsgDlgBtn b) {
  static const char* captions[] = {"Oui",     "Non",  "OK",            "Annuler",
                                   "Abandonner", "Réessayer", "Ignorer", "Tous",
                                   "Non pour tout", "Oui pour tout", "Aide"};
  return captions[b];
}

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  DialogRequest req;
  req.kind = DialogKind::MessageDlg;
  req.type = type;
  req.caption = MsgDlgCaption(type);
  req.text = msg;
  for (int b = mbYes; b <= mbHelp; ++b)
    if (buttons.Contains(static_cast<TMsgDlgBtn>(b)))
      req.buttons.push_back(Button(static_cast<TMsgDlgBtn>(b)));
  return Run(req);
}

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  DialogRequest req;
  req.kind = DialogKind::MessageBox;
  switch (flags & 0xF0) {
    case MB_ICONERROR: req.type = mtError; break;
    case MB_ICONQUESTION: req.type = mtConfirmation; break;
    case MB_ICONWARNING: req.type = mtWarning; break;
    case MB_ICONINFORMATION: req.type = mtInformation; break;
    default: req.type = mtCustom; break;
  }
  req.caption = caption;
  req.text = text;
  std::vector<TMsgDlgBtn> set;
  switch (flags & 0x0F) {
    case MB_OKCANCEL: set = {mbOK, mbCancel}; break;
    case MB_ABORTRETRYIGNORE: set = {mbAbort, mbRetry, mbIgnore}; break;
    case MB_YESNOCANCEL: set = {mbYes, mbNo, mbCancel}; break;
    case MB_YESNO: set = {mbYes, mbNo}; break;
    case MB_RETRYCANCEL: set = {mbRetry, mbCancel}; break;
    default: set = {mbOK}; break;
  }
  for (TMsgDlgBtn b : set) req.buttons.push_back(Button(b));
  return Run(req);
}

void ShowMessage(const std::string& msg) {
  DialogRequest req;
  req.kind = DialogKind::ShowMessage;
  req.type = mtCustom;
  req.caption = Application ? Application->Title() : std::string();
  req.text = msg;
  req.buttons.push_back(Button(mbOK));
  Run(req);
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  DialogRequest req;
  req.kind = DialogKind::InputQuery;
  req.type = mtCustom;
  req.caption = caption;
  req.text = prompt;
  req.value = value;
  req.buttons = {Button(mbOK), Button(mbCancel)};
  if (Run(req) != mrOk) return false;
  value = req.value;
  return true;
}

std::string InputBox(const std::string& caption, const std::string& prompt,
                     const std::string& defaultValue) {
  std::string v = defaultValue;
  InputQuery(caption, prompt, v);
  return v;
}

bool TOpenDialog::Execute() {
  DialogRequest req;
  req.kind = DialogKind::OpenFile;
  req.type = mtCustom;
  req.caption = title_.empty() ? "Ouvrir" : title_;
  req.filter = filter_;
  req.value = fileName_.empty() ? initialDir_ : fileName_;
  req.buttons = {{"Ouvrir", mrOk}, Button(mbCancel)};
  if (Run(req) != mrOk) return false;
  fileName_ = req.value;
  return true;
}

}  // namespace toolkit
