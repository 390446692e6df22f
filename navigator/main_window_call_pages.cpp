// The main window's pages against the call on show: which call a page was asked for (its fill
// is that call's, or nobody's), and the client page the program opened for a call, which a call
// coming back on show may replace only while the browser still shows it untouched.
#include <optional>
#include <utility>

#include <QWebEngineView>

#include "navigator/main_window.h"
#include "navigator/server_pages.h"

namespace navigator {

void TForm1::WatchPageLoads() {
  // The view follows whichever page it shows, a new window's included.
  QObject::connect(WebBrowser1->View(), &QWebEngineView::loadStarted, Context(), [this] {
    const std::uint64_t now = onShow_.OnShowArrival();
    // Asked for again before it loaded, under another call: the page is nobody's to fill (a
    // redirect is no new load, a refused link is, and either may land on the first request).
    pageAsk_.call = pageAsk_.loading && pageAsk_.call != now ? kMixedAsk : now;
    pageAsk_.loading = true;
    pageAsk_.seen = true;
    ++clientPage_.starts;
  });
  QObject::connect(WebBrowser1->View(), &QWebEngineView::loadFinished, Context(),
                   [this](bool) { pageAsk_.loading = false; });
}

std::optional<std::uint64_t> TForm1::TakePageAsk() {
  if (!std::exchange(pageAsk_.seen, false) || pageAsk_.call == kMixedAsk) return std::nullopt;
  return pageAsk_.call;
}

bool TForm1::ProgramPageUntouched() {
  // One load since it was asked for (its own) at most, and nothing typed or clicked in it.
  if (!clientPage_.call || clientPage_.starts > 1) return false;
  // Still on its way, or there at the address asked for (not refused, not sent elsewhere).
  return WebBrowser1->Busy() || PageKey(WebBrowser1->LocationURL()) == clientPage_.key;
}

void TForm1::OpenCallClientPage(std::uintptr_t call) {
  // Judged now: the call goes on and is on show.
  if (!CallGoesOn(call)) return;
  const std::string key = PageKey(toolkit::BrowserAddress(ClientPageUrl(ComboBox_2->Text(), EditInfo->Text())));
  const std::uint64_t arrival = onShow_.OnShowArrival();
  // Over another call's page only, and not the very page it would open.
  const bool overAnothers = ProgramPageUntouched() && clientPage_.call != arrival && clientPage_.key != key;
  if (!onShow_.TakePage({CallPath::Line, call}, overAnothers)) return;
  clientPage_ = {arrival, key, 0};
  Button2->Click();
}

}  // namespace navigator
