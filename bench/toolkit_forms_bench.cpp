// Building a window of 80 controls offscreen: create the form and its controls, run Loaded and
// OnCreate, show it with its layout done, then free it. Target: under 50 ms per window.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "platform/messages/messages.h"
#include "toolkit/application.h"
#include "toolkit/extctrls.h"
#include "toolkit/menus.h"

using namespace toolkit;

namespace {

// The constructor builds the whole window; one counter numbers every control, so panels are Panel1
// to Panel10, labels Label11 to Label30 and so on up to SpeedButton80.
struct TBenchForm : TForm {
  explicit TBenchForm(TComponent* owner) : TForm(owner) {
    SetName("Form1");
    SetCaption("Ostrel");
    SetBounds(0, 0, 902, 643);
    auto* menu = new TMainMenu(this);
    for (int m = 0; m < 3; ++m) {
      // The 3 menu items are owned by the form but are not counted among the 80 controls.
      auto* top = new TMenuItem(this);
      top->SetCaption("Menu" + std::to_string(m));
      menu->Items()->Add(top);
    }
    int n = 0;
    auto name = [&n](TComponent* c, const char* kind) {
      c->SetName(std::string(kind) + std::to_string(++n));
    };
    TPanel* bars[10];
    for (int i = 0; i < 10; ++i) {  // 10 panels
      bars[i] = new TPanel(this);
      name(bars[i], "Panel");
      bars[i]->SetHeight(40);
      // Panels 0 to 8 stack at the top and panel 9 fills the rest.
      bars[i]->SetAlign(i == 9 ? alClient : alTop);
    }
    for (int i = 0; i < 20; ++i) {  // 20 labels
      auto* l = new TLabel(this);
      name(l, "Label");
      // Label i goes on panel i % 10, giving two labels per panel.
      l->SetParent(bars[i % 10]);
      l->SetCaption("Libellé " + std::to_string(i));
    }
    for (int i = 0; i < 20; ++i) {  // 20 edits
      auto* e = new TEdit(this);
      name(e, "Edit_");
      e->SetParent(bars[i % 10]);
      // i / 10 selects the column, so the edits sit at x = 100 or x = 230, two per panel.
      e->SetBounds(100 + 130 * (i / 10), 8, 121, 21);
      e->SetText("0");
    }
    for (int i = 0; i < 10; ++i) {  // 10 buttons
      auto* b = new TButton(this);
      name(b, "Button");
      b->SetParent(bars[i]);
      b->SetCaption("OK");
      b->OnClick = [](TObject*) {};
    }
    for (int i = 0; i < 5; ++i) {  // 5 combo boxes of 20 items
      auto* c = new TComboBox(this);
      name(c, "ComboBox_");
      c->SetParent(bars[i]);
      c->SetSorted(true);
      // The items are added from "Client 20" down to "Client 1", so the sorted combo has to
      // reorder every insertion.
      for (int k = 0; k < 20; ++k) c->Items()->Add("Client " + std::to_string(20 - k));
    }
    for (int i = 0; i < 5; ++i) {  // 5 check boxes
      auto* c = new TCheckBox(this);
      name(c, "CheckBox_");
      // The check boxes take panels 5 to 9, while the combos take panels 0 to 4.
      c->SetParent(bars[i + 5]);
      c->SetCaption("Option");
    }
    for (int i = 0; i < 5; ++i) {  // 5 list boxes
      auto* l = new TListBox(this);
      name(l, "ListBox");
      l->SetParent(bars[9]);
      l->SetColor(clMoneyGreen);
    }
    for (int i = 0; i < 5; ++i) {  // 5 speed buttons
      auto* s = new TSpeedButton(this);
      name(s, "SpeedButton");
      s->SetParent(bars[0]);
      s->SetFlat(true);
      s->Font().SetStyle(fsBold);
      s->SetHint("Guide");
    }
  }
};

void BM_BuildShowFreeWindowOf80Controls(benchmark::State& state) {
  for (auto _ : state) {
    TBenchForm* f = nullptr;
    Application->CreateForm(f);
    f->Show();
    // Pumping messages lets the pending show and layout work run before the form is freed.
    platform::ProcessMessages();
    f->Free();
  }
}
BENCHMARK(BM_BuildShowFreeWindowOf80Controls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is used unless the caller has already chosen one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // One window first: the style and fonts load once per program, not per window.
  {
    TBenchForm* f = nullptr;
    Application->CreateForm(f);
    f->Show();
    platform::ProcessMessages();
    f->Free();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
