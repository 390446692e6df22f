/*
 * Saves and restores the settings controls of every application form that owns a TSvgEditIni, in
 * serie.ini. Simple values go under a section named after the form, keyed by the component's name.
 * Lists and grids get their own section, named form name plus component name. Each saver's Loaded
 * restores every window found at that moment. The saver built while no main form exists hooks its
 * form's OnClose, runs the earlier handler and then saves every window.
 */
#include "navigator/svg_edit_ini.h"

#include <exception>

#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/extctrls.h"
#include "toolkit/inifiles.h"
#include "toolkit/sysutils.h"

namespace navigator {

using namespace toolkit;

namespace {

// Never a real value: tells a missing key from an empty one.
const char* const kAbsent = "%ù@à*£";

// One form and the saver whose Sauve* flags decide what is kept on it.
struct Window {
  TForm* form;
  const TSvgEditIni* flags;  // the last saver found on the window governs it
};

// Scans the application's components for forms, and within each form for savers. Forms without a
// saver are left out, and the result is empty when there is no Application.
std::vector<Window> TakingPart() {
  std::vector<Window> out;
  if (!Application) return out;
  for (int i = 0; i < Application->ComponentCount(); ++i) {
    auto* form = dynamic_cast<TForm*>(Application->Components(i));
    if (!form) continue;
    const TSvgEditIni* flags = nullptr;
    for (int j = 0; j < form->ComponentCount(); ++j)
      if (auto* s = dynamic_cast<const TSvgEditIni*>(form->Components(j))) flags = s;
    if (flags) out.push_back({form, flags});
  }
  return out;
}

// Only components whose name holds an underscore are saved or restored: "Edit_2" is, "Edit3" is
// not.
bool Kept(const TComponent* c) { return c->Name().find('_') != std::string::npos; }

void WriteList(TIniFile& ini, const std::string& section, const TStrings& lines, int index) {
  // Erased first so that a list shorter than the last save leaves no stale L keys behind.
  ini.EraseSection(section);
  for (int i = 0; i < lines.Count(); ++i)
    ini.WriteString(section, "L" + std::to_string(i), lines.Strings(i));
  ini.WriteInteger(section, "ItemIndex", index);
}

// A list never saved keeps what the window was built with.
bool ReadList(const TIniFile& ini, const std::string& section, TStrings& lines) {
  // Returns false and leaves the lines untouched when the section is absent. Otherwise it reads
  // L0, L1 and so on up to the first missing index, so a gap ends the list there.
  if (!ini.SectionExists(section)) return false;
  lines.Clear();
  for (int i = 0; ini.ValueExists(section, "L" + std::to_string(i)); ++i)
    lines.Add(ini.ReadString(section, "L" + std::to_string(i), ""));
  return true;
}

// Writes the size, the current cell and the tag, then every cell whose text is not blank after
// Trim. For example, the cell in column 2 and row 5 is stored under "C2L5".
void WriteGrid(TIniFile& ini, const std::string& section, const TStringGrid& g, std::intptr_t tag) {
  ini.EraseSection(section);
  ini.WriteInteger(section, "COLCOUNT", g.ColCount());
  ini.WriteInteger(section, "ROWCOUNT", g.RowCount());
  ini.WriteInteger(section, "COL", g.Col());
  ini.WriteInteger(section, "ROW", g.Row());
  // The tag is narrowed to 32 bits for the ini integer; larger values do not round-trip.
  ini.WriteInteger(section, "TAG", static_cast<std::int32_t>(tag));
  for (int r = 0; r < g.RowCount(); ++r)
    for (int c = 0; c < g.ColCount(); ++c) {
      const std::string text = g.Cells(c, r);
      if (!Trim(text).empty())
        ini.WriteString(section, "C" + std::to_string(c) + "L" + std::to_string(r), text);
    }
}

void ReadGrid(const TIniFile& ini, const std::string& section, TStringGrid& g) {
  // COLCOUNT marks a saved grid; without it the grid keeps its designed contents.
  if (!ini.ValueExists(section, "COLCOUNT")) return;
  // The size is set before the cursor and the cells, so the loops below cover the saved size. Each
  // missing key falls back to the grid's current value.
  g.SetColCount(ini.ReadInteger(section, "COLCOUNT", g.ColCount()));
  g.SetRowCount(ini.ReadInteger(section, "ROWCOUNT", g.RowCount()));
  g.SetCol(ini.ReadInteger(section, "COL", g.Col()));
  g.SetRow(ini.ReadInteger(section, "ROW", g.Row()));
  g.SetTag(ini.ReadInteger(section, "TAG", static_cast<std::int32_t>(g.Tag())));
  for (int r = 0; r < g.RowCount(); ++r)
    for (int c = 0; c < g.ColCount(); ++c)
      g.SetCells(c, r, ini.ReadString(section, "C" + std::to_string(c) + "L" + std::to_string(r), ""));
}

// Runs one step; a failing step does not stop the others.
template <class F>
void Step(F&& f) {
  // Any exception is swallowed here, so one bad control does not stop the restore of the rest.
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

TSvgEditIni::TSvgEditIni(TComponent* owner) : TComponent(owner) {
  // The saver of the first window (the main window) takes over its close event.
  auto* form = dynamic_cast<TForm*>(owner);
  // MainForm is still unset only while the first form is being built, so only that form's saver
  // hooks its close event.
  if (form && Application && !Application->MainForm()) {
    HookedForm = form;
    // The earlier handler is kept so it can be chained on close and put back when the saver is
    // destroyed.
    PreviousOnClose = form->OnClose;
    form->OnClose = [this](TObject* Sender, TCloseAction& Action) { FormCloseHook(Sender, Action); };
  }
}

TSvgEditIni::~TSvgEditIni() {
  // Puts back the earlier handler, except while the form itself is being torn down.
  if (HookedForm && !HookedForm->Destroying()) HookedForm->OnClose = PreviousOnClose;
}

std::string TSvgEditIni::FileName() { return ProgramFolder() + "serie.ini"; }

void TSvgEditIni::Loaded() {
  // The values are restored before the base class finishes loading.
  RestoreAll();
  TComponent::Loaded();
}

void TSvgEditIni::FormCloseHook(TObject* Sender, TCloseAction& Action) {
  // The earlier handler runs first. The save happens whatever Action it leaves.
  if (PreviousOnClose) PreviousOnClose(Sender, Action);
  SaveAll();
}

void TSvgEditIni::SaveAll() {
  TIniFile ini(FileName());
  // Only the first failure's message is kept for the single error box.
  std::string failure;
  for (const Window& w : TakingPart()) {
    const TSvgEditIni& f = *w.flags;
    const std::string W = w.form->Name();
    for (int i = 0; i < w.form->ComponentCount(); ++i) {
      TComponent* c = w.form->Components(i);
      if (!Kept(c)) continue;
      const std::string C = c->Name();
      try {
        // Each kind is tested independently, and only when the window's saver enables it. The
        // Memo, RichEdit, ComboBox, ListBox and grid write to the section form name plus component
        // name: a form "F" with "List_a" gives "FList_a".
        if (auto* e = dynamic_cast<TEdit*>(c); e && f.SauveEdit) ini.WriteString(W, C, e->Text());
        if (auto* d = dynamic_cast<TDateTimePicker*>(c); d && f.SauveDateTimePicker)
          ini.WriteString(W, C, DateTimeToStr(d->DateTime()));
        if (auto* b = dynamic_cast<TCheckBox*>(c); b && f.SauveCheckBox) ini.WriteBool(W, C, b->Checked());
        if (auto* r = dynamic_cast<TRadioButton*>(c); r && f.SauveRadioButton)
          ini.WriteBool(W, C, r->Checked());
        if (auto* s = dynamic_cast<TSpinEdit*>(c); s && f.SauveSpinEdit) ini.WriteInteger(W, C, s->Value());
        // Memos and rich edits have no selection, so 0 is written as their ItemIndex.
        if (auto* m = dynamic_cast<TMemo*>(c); m && f.SauveMemo) WriteList(ini, W + C, *m->Lines(), 0);
        if (auto* m = dynamic_cast<TRichEdit*>(c); m && f.SauveRichEdit) WriteList(ini, W + C, *m->Lines(), 0);
        if (auto* cb = dynamic_cast<TComboBox*>(c); cb && f.SauveComboBox)
          WriteList(ini, W + C, *cb->Items(), cb->ItemIndex());
        if (auto* lb = dynamic_cast<TListBox*>(c); lb && f.SauveListBox)
          WriteList(ini, W + C, *lb->Items(), lb->ItemIndex());
        if (auto* g = dynamic_cast<TStringGrid*>(c); g && f.SauveStringGrid) WriteGrid(ini, W + C, *g, g->Tag());
      } catch (const std::exception& e) {
        if (failure.empty()) failure = e.what();
      } catch (...) {
        if (failure.empty()) failure = "erreur inconnue";
      }
    }
  }
  // One box for the whole save: the same cause would otherwise repeat for every control.
  if (!failure.empty())
    MessageDlg("Les réglages n'ont pas pu être enregistrés dans " + FileName() + " : " + failure,
               mtError, {mbOK});
}

void TSvgEditIni::RestoreAll() {
  // The file is only read here.
  const TIniFile ini(FileName());
  for (const Window& w : TakingPart()) {
    const TSvgEditIni& f = *w.flags;
    const std::string W = w.form->Name();
    for (int i = 0; i < w.form->ComponentCount(); ++i) {
      TComponent* c = w.form->Components(i);
      if (!Kept(c)) continue;
      const std::string C = c->Name();
      if (auto* e = dynamic_cast<TEdit*>(c); e && f.SauveEdit)
        Step([&] {
          // The sentinel tells a missing key from one saved empty, so a saved "" still empties the
          // edit.
          const std::string v = ini.ReadString(W, C, kAbsent);
          if (v != kAbsent) e->SetText(v);
        });
      if (auto* d = dynamic_cast<TDateTimePicker*>(c); d && f.SauveDateTimePicker)
        Step([&] {
          const std::string v = ini.ReadString(W, C, kAbsent);
          TDateTime dt = 0;
          // A value that does not parse as a date leaves the picker as it is.
          if (v != kAbsent && TryStrToDateTime(v, dt)) d->SetDateTime(dt);
        });
      // A box never saved keeps its designed state.
      if (auto* b = dynamic_cast<TCheckBox*>(c); b && f.SauveCheckBox)
        Step([&] {
          if (ini.ValueExists(W, C)) b->SetChecked(ini.ReadBool(W, C, b->Checked()));
        });
      if (auto* r = dynamic_cast<TRadioButton*>(c); r && f.SauveRadioButton)
        Step([&] {
          if (ini.ValueExists(W, C)) r->SetChecked(ini.ReadBool(W, C, r->Checked()));
        });
      if (auto* s = dynamic_cast<TSpinEdit*>(c); s && f.SauveSpinEdit)
        Step([&] {
          if (ini.ValueExists(W, C)) s->SetValue(ini.ReadInteger(W, C, s->Value()));
        });
      if (auto* m = dynamic_cast<TMemo*>(c); m && f.SauveMemo) Step([&] { ReadList(ini, W + C, *m->Lines()); });
      if (auto* m = dynamic_cast<TRichEdit*>(c); m && f.SauveRichEdit)
        Step([&] { ReadList(ini, W + C, *m->Lines()); });
      if (auto* g = dynamic_cast<TStringGrid*>(c); g && f.SauveStringGrid) Step([&] { ReadGrid(ini, W + C, *g); });
      if (auto* cb = dynamic_cast<TComboBox*>(c); cb && f.SauveComboBox)
        Step([&] {
          // A list never saved keeps both its items and its selection.
          if (!ReadList(ini, W + C, *cb->Items())) return;
          const int index = ini.ReadInteger(W + C, "ItemIndex", 0);
          // Only the upper bound is checked. A saved -1 (nothing selected) passes and is applied,
          // while an index past the last item, or any index on an empty list, is skipped.
          if (index <= cb->Items()->Count() - 1) cb->SetItemIndex(index);
        });
      if (auto* lb = dynamic_cast<TListBox*>(c); lb && f.SauveListBox)
        Step([&] {
          if (!ReadList(ini, W + C, *lb->Items())) return;
          const int index = ini.ReadInteger(W + C, "ItemIndex", 0);
          if (index <= lb->Items()->Count() - 1) lb->SetItemIndex(index);
        });
    }
  }
}

}  // namespace navigator
