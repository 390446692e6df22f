// The form-state saver on windows of its own: what reaches "serie.ini" and in which layout, what
// comes back at the next start, designed values when nothing was saved, the main window's
// close taking the save, per-window flags, and a failed save reported once.
#include "navigator/svg_edit_ini.h"
#include "navigator/tests/navigator_fixture.h"
#include "toolkit/extctrls.h"
#include "toolkit/inifiles.h"

using namespace navtest;
using namespace navigator;
using namespace toolkit;

namespace {

// Test window holding one control of each kind the saver deals with, each with a designed value,
// and a TSvgEditIni created after all the controls, with memos and string grids switched on.
class SettingsForm : public TForm {
 public:
  SettingsForm(TComponent* owner, const char* name) : TForm(owner) {
    SetName(name);
    // The window's own close handler exists before its saver, as loading set it.
    OnClose = [this](TObject*, TCloseAction&) {
      if (OwnClose) OwnClose();
    };
    // Names the control, parents it to this window and returns its typed pointer, so each control
    // can be created in a single line.
    auto make = [this](auto* c, const char* n) {
      c->SetName(n);
      c->SetParent(this);
      return c;
    };
    Edit_A = make(new TEdit(this), "Edit_A");
    Edit_A->SetText("abc");
    EditPlain = make(new TEdit(this), "EditPlain");
    EditPlain->SetText("designed");
    Check_On = make(new TCheckBox(this), "Check_On");
    Check_On->SetChecked(true);
    Check_Off = make(new TCheckBox(this), "Check_Off");
    Radio_1 = make(new TRadioButton(this), "Radio_1");
    Spin_1 = make(new TSpinEdit(this), "Spin_1");
    Spin_1->SetValue(7);
    Date_1 = make(new TDateTimePicker(this), "Date_1");
    Date_1->SetDateTime(EncodeDate(2020, 1, 2));
    Memo_1 = make(new TMemo(this), "Memo_1");
    Combo_1 = make(new TComboBox(this), "Combo_1");
    Combo_1->Items()->Add("designed");
    List_1 = make(new TListBox(this), "List_1");
    Grid_1 = make(new TStringGrid(this), "Grid_1");
    // Combo boxes are not switched on here; Start sets that flag for the second window only.
    Saver = Create<TSvgEditIni>();
    Saver->SetName("Saver");
    Saver->SauveMemo = true;
    Saver->SauveStringGrid = true;
  }
  TEdit *Edit_A, *EditPlain;
  TCheckBox *Check_On, *Check_Off;
  TRadioButton* Radio_1;
  TSpinEdit* Spin_1;
  TDateTimePicker* Date_1;
  TMemo* Memo_1;
  TComboBox* Combo_1;
  TListBox* List_1;
  TStringGrid* Grid_1;
  TSvgEditIni* Saver;
  std::function<void()> OwnClose;
};

// CreateForm constructs a window from its owner alone, so the window name, which is also its
// section in the file, is taken from the static next at construction time.
class Named : public SettingsForm {
 public:
  explicit Named(TComponent* owner) : SettingsForm(owner, next) {}
  static const char* next;
};
const char* Named::next = "FormT";

class FormStateT : public NavigatorTest {
 protected:
  void TearDown() override {
    SetIniReplaceHook(nullptr);
    NavigatorTest::TearDown();
  }
  // The main window is created first, and that first form becomes the application's main form,
  // whose close triggers the save. secondComboKept sets only the second window's combo-box flag.
  void Start(bool secondComboKept = true) {
    Application->Initialize();
    Named::next = "FormT";
    Application->CreateForm(main);
    Named::next = "FormU";
    Application->CreateForm(second);
    second->Saver->SauveComboBox = secondComboKept;
  }
  // Closing the main window is what writes the file; destroying the forms and clearing the
  // pointers lets Start run again within the same test.
  void Stop() {
    main->Close();
    Application->DestroyForms();
    main = second = nullptr;
  }
  Named* main = nullptr;
  Named* second = nullptr;
};

TEST_F(FormStateT, FirstStartWithoutSerieIniKeepsEveryDesignedValue) {
  Start();
  EXPECT_EQ(main->Edit_A->Text(), "abc");
  EXPECT_TRUE(main->Check_On->Checked());
  EXPECT_FALSE(main->Check_Off->Checked());
  EXPECT_FALSE(main->Radio_1->Checked());
  EXPECT_EQ(main->Spin_1->Value(), 7);
  EXPECT_EQ(main->Date_1->DateTime(), EncodeDate(2020, 1, 2));
  EXPECT_EQ(Items(*main->Combo_1->Items()), std::vector<std::string>{"designed"});
}

TEST_F(FormStateT, EveryKindComesBackAfterARestart) {
  Start();
  main->Edit_A->SetText("");  // saved empty: comes back empty, not "abc"
  // Changed, yet the expected file has no key for it and it comes back with its designed text.
  main->EditPlain->SetText("changed");
  main->Check_On->SetChecked(false);
  main->Check_Off->SetChecked(true);
  main->Radio_1->SetChecked(true);
  main->Spin_1->SetValue(-42);
  const TDateTime when = EncodeDate(2026, 3, 4) + EncodeTime(10, 20, 30, 0);
  main->Date_1->SetDateTime(when);
  main->Memo_1->Lines()->SetText("un\ndeux");
  main->Combo_1->Items()->Clear();
  for (const char* s : {"a", "b", "c"}) main->Combo_1->Items()->Add(s);
  main->Combo_1->SetItemIndex(1);
  for (const char* s : {"x", "y", "z"}) main->List_1->Items()->Add(s);
  main->List_1->SetItemIndex(2);
  main->Grid_1->SetColCount(3);
  main->Grid_1->SetRowCount(2);
  main->Grid_1->SetCells(0, 0, "c0l0");
  main->Grid_1->SetCells(2, 1, "c2l1");
  // A cell holding only blanks gets no key and comes back empty.
  main->Grid_1->SetCells(1, 1, "  ");
  main->Grid_1->SetTag(9);
  Stop();

  // Read after Stop, so this is what the main window's close wrote.
  const TIniFile ini(IniPath());
  struct Key {
    const char* section;
    const char* key;
    const char* value;  // nullptr: must not exist
  };
  // Simple controls are keys in the window's section. Memos, combo boxes and list boxes each get
  // their own section, named window plus control, holding L0, L1 and so on plus ItemIndex. Grids
  // also store COLCOUNT, TAG and CxLy cells, with the column first: SetCells(2, 1) gives C2L1. The
  // saver itself has no key.
  const Key keys[] = {
      {"FormT", "Edit_A", ""},          {"FormT", "EditPlain", nullptr},  {"FormT", "Check_On", "0"},
      {"FormT", "Check_Off", "1"},      {"FormT", "Radio_1", "1"},        {"FormT", "Spin_1", "-42"},
      {"FormTMemo_1", "L0", "un"},      {"FormTMemo_1", "L1", "deux"},    {"FormTMemo_1", "ItemIndex", "0"},
      {"FormTCombo_1", "L2", "c"},      {"FormTCombo_1", "ItemIndex", "1"}, {"FormTList_1", "L0", "x"},
      {"FormTList_1", "ItemIndex", "2"}, {"FormTGrid_1", "COLCOUNT", "3"}, {"FormTGrid_1", "TAG", "9"},
      {"FormTGrid_1", "C0L0", "c0l0"},  {"FormTGrid_1", "C2L1", "c2l1"},  {"FormTGrid_1", "C1L1", nullptr},
      {"FormT", "Saver", nullptr},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(std::string(k.section) + "/" + k.key);
    EXPECT_EQ(ini.ValueExists(k.section, k.key), k.value != nullptr);
    if (k.value) {
      EXPECT_EQ(ini.ReadString(k.section, k.key, "?"), k.value);
    }
  }
  // Compared through DateTimeToStr because the value is stored in that function's text form.
  EXPECT_EQ(ini.ReadString("FormT", "Date_1", ""), DateTimeToStr(when));

  // A second start reads the file written by the first stop.
  Start();
  EXPECT_EQ(main->Edit_A->Text(), "");
  EXPECT_EQ(main->EditPlain->Text(), "designed");
  EXPECT_FALSE(main->Check_On->Checked());
  EXPECT_TRUE(main->Check_Off->Checked());
  EXPECT_TRUE(main->Radio_1->Checked());
  EXPECT_EQ(main->Spin_1->Value(), -42);
  EXPECT_EQ(main->Date_1->DateTime(), when);
  EXPECT_EQ(Items(*main->Memo_1->Lines()), (std::vector<std::string>{"un", "deux"}));
  EXPECT_EQ(Items(*main->Combo_1->Items()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(main->Combo_1->ItemIndex(), 1);
  EXPECT_EQ(Items(*main->List_1->Items()), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(main->List_1->ItemIndex(), 2);
  EXPECT_EQ(main->Grid_1->ColCount(), 3);
  EXPECT_EQ(main->Grid_1->RowCount(), 2);
  EXPECT_EQ(main->Grid_1->Cells(2, 1), "c2l1");
  EXPECT_EQ(main->Grid_1->Cells(1, 1), "");
  EXPECT_EQ(main->Grid_1->Tag(), 9);
}

// A hand-written file, with the combo items and selection it must produce and whether the designed
// date survives.
struct HandWritten {
  const char* label;
  const char* ini;
  std::vector<std::string> comboItems;
  int comboIndex;
  bool dateKept;  // the designed date stays
};

class RestoreFromFile : public FormStateT, public ::testing::WithParamInterface<HandWritten> {};

TEST_P(RestoreFromFile, AppliesWhatIsValidAndSkipsTheRest) {
  WriteFile(IniPath(), GetParam().ini);
  Start();
  EXPECT_EQ(Items(*main->Combo_1->Items()), GetParam().comboItems);
  EXPECT_EQ(main->Combo_1->ItemIndex(), GetParam().comboIndex);
  EXPECT_EQ(main->Date_1->DateTime() == EncodeDate(2020, 1, 2), GetParam().dateKept);
  // Every file sets Spin_1=5.
  EXPECT_EQ(main->Spin_1->Value(), 5) << "a bad value elsewhere does not stop the other controls";
}

// An ItemIndex past the last item leaves no selection (-1), and a missing ItemIndex selects the
// first item. Items are read up to the first missing Ln, so L2 after a missing L1 is dropped. A
// date that does not parse leaves the designed date, while a parsable one replaces it. Files
// without a combo section keep the designed item with no selection.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreFromFile,
    ::testing::Values(
        HandWritten{"index_in_range", "[FormT]\nSpin_1=5\n[FormTCombo_1]\nL0=a\nL1=b\nL2=c\nItemIndex=1\n",
                    {"a", "b", "c"}, 1, true},
        HandWritten{"index_beyond_items", "[FormT]\nSpin_1=5\n[FormTCombo_1]\nL0=a\nL1=b\nItemIndex=2\n",
                    {"a", "b"}, -1, true},
        HandWritten{"no_index_selects_first", "[FormT]\nSpin_1=5\n[FormTCombo_1]\nL0=a\n", {"a"}, 0, true},
        HandWritten{"list_stops_at_first_gap", "[FormT]\nSpin_1=5\n[FormTCombo_1]\nL0=a\nL2=c\nItemIndex=0\n",
                    {"a"}, 0, true},
        HandWritten{"bad_date_ignored", "[FormT]\nDate_1=pas une date\nSpin_1=5\n", {"designed"}, -1, true},
        HandWritten{"good_date_applied", "[FormT]\nDate_1=05/06/2021 07:08:09\nSpin_1=5\n", {"designed"}, -1,
                    false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FormStateT, OnlyTheMainWindowsCloseSavesAndEachWindowKeepsItsOwnFlags) {
  Start(/*secondComboKept=*/false);
  second->Edit_A->SetText("second");
  second->Combo_1->Items()->Add("not kept");
  second->Close();
  // The file would exist if the second window's close had saved.
  EXPECT_FALSE(std::filesystem::exists(IniPath())) << "closing another window saves nothing";
  Stop();
  const TIniFile ini(IniPath());
  EXPECT_EQ(ini.ReadString("FormU", "Edit_A", ""), "second");
  // The main window keeps combo boxes while the second window does not: each window follows its
  // own saver's flags.
  EXPECT_TRUE(ini.SectionExists("FormTCombo_1"));
  EXPECT_FALSE(ini.SectionExists("FormUCombo_1")) << "that window does not keep combo boxes";
}

TEST_F(FormStateT, TheMainWindowsOwnCloseHandlerRunsBeforeTheSave) {
  Start();
  std::vector<bool> savedWhenHandlerRan;
  main->OwnClose = [&] { savedWhenHandlerRan.push_back(std::filesystem::exists(IniPath())); };
  // Fails the test if the second window's close handler runs at all.
  second->OwnClose = [&] { ADD_FAILURE() << "the other window's handler is not involved"; };
  main->Edit_A->SetText("x");
  Stop();
  // A single false shows that the handler ran exactly once and ran before the file existed.
  EXPECT_EQ(savedWhenHandlerRan, std::vector<bool>{false});
  EXPECT_EQ(TIniFile(IniPath()).ReadString("FormT", "Edit_A", ""), "x");
}

TEST_F(FormStateT, AFailedSaveIsReportedOnceInFrenchAndLeavesTheOldFile) {
  WriteFile(IniPath(), "[FormT]\nEdit_A=old\n");
  Start();
  main->Edit_A->SetText("new");
  int attempts = 0;
  // Every attempt to replace the file throws, so nothing new can be written.
  SetIniReplaceHook([&](const std::string&) {
    ++attempts;
    throw EIniFileException("disque plein");
  });
  Stop();
  // More than one attempt shows that saving goes on with the other controls after a failure.
  EXPECT_GT(attempts, 1) << "every control was tried";
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].type, mtError);
  EXPECT_NE(dialogs[0].text.find("Les réglages n'ont pas pu être enregistrés"), std::string::npos);
  EXPECT_NE(dialogs[0].text.find("serie.ini"), std::string::npos);
  EXPECT_NE(dialogs[0].text.find("disque plein"), std::string::npos);
  // The file keeps its old bytes exactly, with the old value for Edit_A.
  EXPECT_EQ(ReadFile(IniPath()), "[FormT]\nEdit_A=old\n");
}

}  // namespace
