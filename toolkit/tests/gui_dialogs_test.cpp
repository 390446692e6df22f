/*
 * These tests check the toolkit's message, input and file dialogs without showing them. The
 * fixture titles the application and installs a responder. The responder copies each DialogRequest
 * into seen_, writes typed_ into the request's value when it is non-empty, and returns answer_.
 * Tests check the recorded kind, type, caption and buttons. Two tests also build the real QDialog
 * from a recorded request with BuildDialog to inspect its labels and title. TearDown restores the
 * earlier responder.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QWindow>

#include <functional>
#include <memory>

#include "toolkit/application.h"
#include "toolkit/dialogs.h"

using namespace toolkit;

namespace {

// Button captions in the order the request lists them, for comparison with the expected list.
std::vector<std::string> Captions(const DialogRequest& r) {
  std::vector<std::string> v;
  for (const auto& b : r.buttons) v.push_back(b.caption);
  return v;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->SetTitle("Mise à jour");
    previous_ = SetDialogResponder([this](DialogRequest& r) {
      // The request is copied before typed_ is written into it, so seen_ keeps the value the box
      // opened with.
      seen_.push_back(r);
      if (!typed_.empty()) r.value = typed_;
      return answer_;
    });
  }
  void TearDown() override { SetDialogResponder(previous_); }
  DialogResponder previous_;
  std::vector<DialogRequest> seen_;
  int answer_ = mrOk;
  std::string typed_;
};

TEST_F(Dialogs, MessageDialogsShowFrenchCaptionsAndButtonsAndReturnTheAnswer) {
  struct Case {
    std::function<int()> show;
    DialogKind kind;
    TMsgDlgType type;
    std::string caption;
    std::vector<std::string> buttons;
    int answer;
  } cases[] = {
      {[] { return MessageDlg("Voulez vous sauvegarder maintenant ?", mtConfirmation, {mbYes, mbNo}); },
       DialogKind::MessageDlg, mtConfirmation, "Confirmation", {"Oui", "Non"}, mrYes},
      {[] { return MessageDlg("Voulez-vous appeler le numéro 0556123456 ?", mtCustom, {mbNo, mbYes}); },
       DialogKind::MessageDlg, mtCustom, "Mise à jour", {"Oui", "Non"}, mrNo},
      {[] { return MessageDlg("This device is not 100% TAPI compliant", mtWarning, {mbOK}); },
       DialogKind::MessageDlg, mtWarning, "Avertissement", {"OK"}, mrOk},
      {[] { return MessageDlg("Error opening line device: x", mtError, {mbOK}); },
       DialogKind::MessageDlg, mtError, "Erreur", {"OK"}, mrOk},
      {[] { return MessageDlg("info", mtInformation, {mbOK, mbCancel}); },
       DialogKind::MessageDlg, mtInformation, "Information", {"OK", "Annuler"}, mrCancel},
      {[] { return MessageDlg("Overwrite file \"a\" with \"b\"", mtConfirmation,
                              {mbYes, mbNo, mbNoToAll, mbYesToAll}); },
       DialogKind::MessageDlg, mtConfirmation, "Confirmation",
       {"Oui", "Non", "Non pour tout", "Oui pour tout"}, mrYesToAll},
      {[] { return MessageDlg("x. File processing error, possibly disk is full", mtConfirmation,
                              {mbAbort, mbRetry, mbIgnore}); },
       DialogKind::MessageDlg, mtConfirmation, "Confirmation", {"Abandonner", "Réessayer", "Ignorer"},
       mrRetry},
      {[] { return MessageBox("Nom de l'ordinateur : pc", "Votre adresse IP", MB_ICONINFORMATION); },
       DialogKind::MessageBox, mtInformation, "Votre adresse IP", {"OK"}, IDOK},
      {[] { return MessageBox("q", "c", MB_YESNOCANCEL | MB_ICONQUESTION); },
       DialogKind::MessageBox, mtConfirmation, "c", {"Oui", "Non", "Annuler"}, IDNO},
      {[] { return MessageBox("e", "c", MB_ABORTRETRYIGNORE | MB_ICONERROR); },
       DialogKind::MessageBox, mtError, "c", {"Abandonner", "Réessayer", "Ignorer"}, IDIGNORE},
      {[] { return Application->MessageBox("pas de connexion", "", MB_OK); },
       DialogKind::MessageBox, mtCustom, "Mise à jour", {"OK"}, IDOK},
      {[] { ShowMessage("Le mot de passe n'est pas correct"); return mrOk; },
       DialogKind::ShowMessage, mtCustom, "Mise à jour", {"OK"}, mrOk},
  };
  // Each case sets the answer to return and expects it back unchanged. Buttons come in a fixed
  // order whatever order was asked: mbNo, mbYes still lists Oui, Non. mtCustom, and a MessageBox
  // with an empty caption, take the application title. MB_ flags choose both the type and the
  // buttons.
  for (const Case& c : cases) {
    seen_.clear();
    answer_ = c.answer;
    EXPECT_EQ(c.show(), c.answer);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].kind, c.kind) << seen_[0].text;
    EXPECT_EQ(seen_[0].type, c.type) << seen_[0].text;
    EXPECT_EQ(seen_[0].caption, c.caption) << seen_[0].text;
    EXPECT_EQ(Captions(seen_[0]), c.buttons) << seen_[0].text;
  }
  // Every button answers with its own result.
  seen_.clear();
  MessageDlg("t", mtConfirmation, {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll,
                                   mbNoToAll, mbYesToAll});
  std::vector<int> results;
  for (const auto& b : seen_[0].buttons) results.push_back(b.result);
  EXPECT_EQ(results, (std::vector<int>{mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore,
                                       mrAll, mrNoToAll, mrYesToAll}));
}

// A page's or a peer's words in a box are shown as written: no markup, no link to follow.
TEST_F(Dialogs, EveryBoxShowsItsTextAsPlainTextWithoutLinks) {
  // The text mixes tags, an entity and a link. Every kind of box must keep it verbatim in the
  // request and show it in a plain-text label whose links cannot be followed.
  const std::string text = "Erreur <b>gras</b> <a\thref='file:///tmp/payload.desktop'>ici</a> &amp; <img src=x>";
  const std::function<void()> shows[] = {
      [&] { MessageDlg(text, mtCustom, {mbYes, mbNo}); },
      [&] { MessageDlg(text, mtWarning, {mbOK}); },
      [&] { MessageBox(text, "Message de la page Web", MB_OKCANCEL | MB_ICONQUESTION); },
      [&] { ShowMessage(text); },
      [&] {
        std::string v;
        InputQuery("Invite de la page Web", text, v);
      },
  };
  for (const auto& show : shows) {
    seen_.clear();
    show();
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].text, text);
    // BuildDialog returns a new dialog that the unique_ptr owns and deletes after each check.
    std::unique_ptr<QDialog> d(BuildDialog(seen_[0]));
    bool shown = false;
    for (QLabel* label : d->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;  // the icon's place
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
      EXPECT_FALSE(label->openExternalLinks());
      EXPECT_FALSE(label->textInteractionFlags() & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
      if (label->text().toStdString() == text) shown = true;
    }
    EXPECT_TRUE(shown) << "the text as written, in a label of the box";
  }
}

// A caption Qt would read as a "modified" mark ("[*]") is shown as it is in every box's title bar.
TEST_F(Dialogs, EveryBoxShowsItsCaptionAsItIs) {
  // Qt's window title treats "[*]" as a placeholder for a "modified" mark. These captions must
  // still reach the title bar exactly as written.
  for (const std::string caption : {"0612[*]345678", "[*]", "a[*][*]b", "[[*]]"}) {
    const std::function<void()> shows[] = {
        [&] { MessageBox("texte", caption, MB_OKCANCEL); },
        [&] {
          std::string v;
          InputQuery(caption, "texte", v);
        },
    };
    for (const auto& show : shows) {
      seen_.clear();
      show();
      ASSERT_EQ(seen_.size(), 1u);
      std::unique_ptr<QDialog> d(BuildDialog(seen_[0]));
      // winId creates the native window, so windowHandle() exists and reports the title actually
      // set.
      d->winId();
      EXPECT_EQ(d->windowHandle()->title().toStdString(), caption);
    }
  }
}

TEST_F(Dialogs, InputBoxesGiveTheTypedTextOrKeepTheOldOne) {
  struct Case {
    int answer;
    std::string typed;
    bool confirmed;
    std::string value;
  } cases[] = {
      {mrOk, "vrok", true, "vrok"},
      {mrCancel, "vrok", false, "avant"},
      {mrNone, "", false, "avant"},
  };
  // OK returns true and hands back the typed text. Cancel, or mrNone, returns false and keeps
  // "avant".
  for (const Case& c : cases) {
    seen_.clear();
    answer_ = c.answer;
    typed_ = c.typed;
    std::string v = "avant";
    EXPECT_EQ(InputQuery("Veuillez entrer le mot de passe", "Mot de passe", v), c.confirmed);
    EXPECT_EQ(v, c.value);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].kind, DialogKind::InputQuery);
    EXPECT_EQ(seen_[0].caption, "Veuillez entrer le mot de passe");
    EXPECT_EQ(seen_[0].text, "Mot de passe");
    EXPECT_EQ(seen_[0].value, "avant");  // the box opens with the current text
    EXPECT_EQ(Captions(seen_[0]), (std::vector<std::string>{"OK", "Annuler"}));
  }
  answer_ = mrCancel;
  typed_ = "ignored";
  // InputBox returns the default argument when cancelled and the typed text on OK.
  EXPECT_EQ(InputBox("c", "p", ""), "");  // a cancelled box gives the default
  answer_ = mrOk;
  typed_ = "secret";
  EXPECT_EQ(InputBox("c", "p", ""), "secret");
}

TEST_F(Dialogs, OpenDialogReturnsTheChosenFile) {
  TOpenDialog d(nullptr);
  d.SetFilter("wav|*.wav");
  answer_ = mrCancel;
  typed_ = "/tmp/x.wav";
  // A cancelled Execute returns false and leaves FileName empty; after OK, the responder's value
  // becomes FileName.
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.FileName(), "");
  answer_ = mrOk;
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(d.FileName(), "/tmp/x.wav");
  EXPECT_EQ(seen_.back().kind, DialogKind::OpenFile);
  EXPECT_EQ(seen_.back().filter, "wav|*.wav");
}

TEST_F(Dialogs, WithoutAResponderNothingBlocksOffscreen) {
  // With no responder, MessageDlg returns mrNone at once, and InputQuery returns false with the
  // value unchanged.
  SetDialogResponder(nullptr);
  EXPECT_EQ(MessageDlg("personne", mtConfirmation, {mbYes, mbNo}), mrNone);
  std::string v = "x";
  EXPECT_FALSE(InputQuery("c", "p", v));
  EXPECT_EQ(v, "x");
}

}  // namespace
