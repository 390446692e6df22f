#include "toolkit/codepage.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringDecoder>

namespace {

using namespace toolkit;

TEST(CodePage, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Win1252ToUtf8(all);
  EXPECT_EQ(Utf8ToWin1252(utf8), all);
  // Byte by byte too: each byte is one character of its own.
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    std::string u = Win1252ToUtf8(one);
    EXPECT_EQ(QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size())).size(), 1) << b;
    EXPECT_EQ(Utf8ToWin1252(u), one) << b;
  }
}

TEST(CodePage, AgreesWithAnIndependentDecoderOnTheDefinedBytes) {
  // Qt's own Windows-1252 codec, where it has one, must give the same characters.
  QStringDecoder dec("windows-1252");
  if (!dec.isValid()) GTEST_SKIP() << "no windows-1252 decoder in this Qt (it needs Qt built with ICU)";
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    char c = static_cast<char>(b);
    QString q = dec.decode(QByteArrayView(&c, 1));
    std::string mine = Win1252ToUtf8(std::string(1, c));
    EXPECT_EQ(q.toStdString(), mine) << b;
  }
}

TEST(CodePage, KnownCharacters) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x41, "A"},          {0x80, "\u20AC"},     {0x81, "\u0081"},     {0x8D, "\u008D"},
      {0x8F, "\u008F"},     {0x90, "\u0090"},     {0x9D, "\u009D"},     {0x9C, "\u0153"},
      {0x92, "\u2019"},     {0x9F, "\u0178"},     {0xA0, "\u00A0"},     {0xE9, "\u00E9"},
      {0xFF, "\u00FF"},     {0x00, ""},  // NUL, checked as one byte below
  };
  for (const auto& c : cases) {
    std::string b(1, static_cast<char>(c.byte));
    std::string u = c.byte == 0 ? std::string(1, '\0') : std::string(c.utf8);
    EXPECT_EQ(Win1252ToUtf8(b), u) << int(c.byte);
    EXPECT_EQ(Utf8ToWin1252(u), b) << int(c.byte);
  }
  EXPECT_EQ(Utf8ToWin1252("Société Générale"), "Soci\xe9t\xe9 G\xe9n\xe9rale");
}

TEST(CodePage, CharactersWithoutAByteBecomeQuestionMarks) {
  struct Case {
    const char* utf8;
    const char* bytes;
  };
  const Case cases[] = {
      {"\u0100", "?"},                  // Latin A with macron
      {"a\u4E2Db", "a?b"},              // CJK
      {"\U0001F600!", "?!"},            // outside the basic plane: one character, one '?'
      {"\u0085", "?"},                  // a C1 control Windows-1252 has no byte for
      {"\xC3", "?"},                    // truncated sequence
      {"\xC3(", "?("},
      {"\xE2\x82", "??"},               // truncated three-byte sequence
      {"\xC0\xAF", "??"},               // overlong
      {"\xED\xA0\x80", "???"},          // surrogate
      {"\xFF\xFE", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWin1252(c.utf8), c.bytes) << c.utf8;
}

}  // namespace
