#pragma once
// The ways a page's script asks for windows without the operator's click, once or without end,
// with or without a hold on the window: the browser's and the navigator's tests run each.
// Header only.

namespace testsupport {

struct WindowRequest {
  const char* name;
  const char* script;  // opens windows of the address in the page's variable W
};

inline constexpr WindowRequest kWindowRequests[] = {
    {"one request", "window.open(W + '?n=0');"},
    {"one request, noopener", "window.open(W + '?n=0', '_blank', 'noopener');"},
    {"a request every millisecond",
     "var n = 0; window.open(W + '?n=' + n++); setInterval(function () { window.open(W + '?n=' + n++); }, 1);"},
    {"a request every millisecond, noopener",
     "var n = 0; window.open(W + '?n=' + n++, '_blank', 'noopener');"
     "setInterval(function () { window.open(W + '?n=' + n++, '_blank', 'noopener'); }, 1);"},
};

}  // namespace testsupport
