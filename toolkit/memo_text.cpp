/*
 * Splits a stream of Windows-1252 bytes into lines and converts each line to UTF-8 before adding
 * it to the memo, between BeginUpdate and EndUpdate.
 */
#include "toolkit/memo_text.h"

#include <string_view>

#include "toolkit/codepage.h"

namespace toolkit {

void LoadMemoFromWin1252(TCustomMemo* memo, TMemoryStream& stream) {
  memo->Clear();
  TStrings* lines = memo->Lines();
  const std::int64_t size = stream.Size();
  if (size == 0) {
    lines->Add("0");
    return;
  }
  const char* data = reinterpret_cast<const char*>(stream.Memory());
  std::int64_t start = 0;
  lines->BeginUpdate();
  while (start < size) {
    std::int64_t end = start;
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    lines->Add(Win1252ToUtf8(std::string_view(data + start, static_cast<std::size_t>(end - start))));
    // CR LF counts as one break, so "a\r\n\nb" gives the lines "a", "" and "b".
    if (end < size && data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') start = end + 2;
    else start = end + 1;
  }
  lines->EndUpdate();
}

}  // namespace toolkit
