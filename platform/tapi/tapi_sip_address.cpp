// SIP addresses as the provider reads them: user parts, account lines, withheld callers, dial
// targets and close reasons; and the addresses of a SIP line taken from its accounts.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/tapi/tapi_provider.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/text/control_characters.h"

namespace platform::tapisim {

namespace {

// Gives the value of one hexadecimal digit, or -1 for any other character; SipUser leaves a '%'
// sequence as written when either of its two characters gets -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowercases through unsigned char, so bytes above 127 never reach std::tolower as negative
// values; scheme, host and setting-name checks use it to match regardless of case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Trace: "\"Bob\" <sip:alice:pw@host;transport=udp>" keeps the text inside the brackets, drops
// "sip:", cuts at '@' and then at ':', giving "alice".
std::string SipUser(const std::string& uri) {
  std::string u = uri;
  const size_t lt = u.find('<');
  if (lt != std::string::npos) {
    const size_t gt = u.find('>', lt);
    // Without a closing '>' everything after '<' is kept.
    u = u.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  }
  const std::string lower = Lower(u);
  for (const char* scheme : {"sips:", "sip:", "tel:"})
    if (lower.rfind(scheme, 0) == 0) {
      u = u.substr(std::string(scheme).size());
      break;
    }
  // "sip:pbx.example;transport=udp" stops at ';' and has no '@', so it has no user part and gives
  // ""; "tel:+331234;phone-context=x" keeps "+331234".
  size_t end = u.find_first_of("@;?>");
  if (end != std::string::npos) {
    // Without '@' there is no user part, except in tel: addresses.
    if (u[end] != '@' && lower.rfind("tel:", 0) != 0 && u.find('@') == std::string::npos) return {};
    u = u.substr(0, u.find_first_of("@;?>"));
  } else if (lower.rfind("tel:", 0) != 0) {
    return {};
  }
  u = u.substr(0, u.find(':'));  // a password written into the address
  std::string decoded;
  for (size_t i = 0; i < u.size(); ++i) {
    // A '%' needs two hex digits after it; "%2B33" decodes to "+33".
    if (u[i] == '%' && i + 2 < u.size() && HexValue(u[i + 1]) >= 0 && HexValue(u[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(u[i + 1]) * 16 + HexValue(u[i + 2]));
      i += 2;
    } else {
      decoded += u[i];
    }
  }
  // Cleaned once whole: a control may be written raw, percent-encoded or split between the two.
  return WithoutControls(decoded);
}

// A line without '<' takes its address up to the first ';'; an unclosed '<' gives "". Only sip:
// and sips: addresses with an '@' and no space, tab or quote are accepted, so a tel: account gives
// "".
std::string SipAccountAor(const std::string& line) {
  size_t lt = line.find('<');
  std::string aor;
  if (lt != std::string::npos) {
    size_t gt = line.find('>', lt);
    if (gt == std::string::npos) return {};
    aor = line.substr(lt + 1, gt - lt - 1);
  } else {
    aor = line.substr(0, line.find(';'));
  }
  const std::string lower = Lower(aor);
  if (lower.rfind("sip:", 0) != 0 && lower.rfind("sips:", 0) != 0) return {};
  if (aor.find('@') == std::string::npos || aor.find_first_of(" \t\"") != std::string::npos) return {};
  return aor;
}

// An empty user part counts as withheld only when the text has no "sip:" in it, so "" is withheld
// while "sip:pbx.example" is not.
bool SipWithheld(const std::string& uri, const std::string& displayName) {
  const std::string user = Lower(SipUser(uri));
  const std::string lower = Lower(uri);
  const std::string name = Lower(WithoutControls(displayName));
  return user == "anonymous" || user == "restricted" || lower.find("@anonymous.invalid") != std::string::npos ||
         name == "anonymous" || name == "restricted" || (user.empty() && lower.find("sip:") == std::string::npos);
}

// Leading and trailing spaces and tabs are trimmed first. A scheme or '@' marks an address, which
// is kept whole but refused if whitespace remains inside it.
std::string SipDialTarget(const std::string& dest) {
  size_t a = dest.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const std::string d = dest.substr(a, dest.find_last_not_of(" \t") - a + 1);
  const std::string lower = Lower(d);
  if (lower.rfind("sip:", 0) == 0 || lower.rfind("sips:", 0) == 0 || lower.rfind("tel:", 0) == 0 ||
      d.find('@') != std::string::npos)
    return d.find_first_of(" \t\r\n") == std::string::npos ? d : std::string();
  std::string out;
  for (char c : d) {
    if (c == ' ' || c == '.' || c == '-' || c == '/' || c == '(' || c == ')') continue;
    // Any character besides letters, digits, '+', '*', '#' and the skipped separators makes the
    // whole target "": "05.56-99/00" gives "05569900", while "0556_99" gives "".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '*' && c != '#') return {};
    out += c;
  }
  return out;
}

// Substring tests run in order busy, reject, no answer, and the first match wins: "486 Busy Here"
// gives BUSY and "408 Request Timeout" gives NOANSWER.
DWORD SipDisconnectMode(const std::string& reason) {
  const std::string r = Lower(reason);
  if (r.find("486") != std::string::npos || r.find("600") != std::string::npos || r.find("busy") != std::string::npos)
    return LINEDISCONNECTMODE_BUSY;
  if (r.find("603") != std::string::npos || r.find("decline") != std::string::npos ||
      r.find("rejected") != std::string::npos)
    return LINEDISCONNECTMODE_REJECT;
  if (r.find("408") != std::string::npos || r.find("480") != std::string::npos ||
      r.find("timeout") != std::string::npos || r.find("timed out") != std::string::npos)
    return LINEDISCONNECTMODE_NOANSWER;
  return LINEDISCONNECTMODE_NORMAL;
}

namespace {
// The value of an account setting (";name=value" after the address), or nullopt.
std::optional<std::string> AccountSetting(const std::string& line, const std::string& name, size_t* at = nullptr,
                                          size_t* end = nullptr) {
  const size_t close = line.find('>');
  // The search starts at the first '>', so parameters inside the bracketed address are never taken
  // for account settings.
  size_t from = close == std::string::npos ? 0 : close;
  while ((from = line.find(';', from)) != std::string::npos) {
    const size_t start = from + 1;
    const size_t stop = line.find(';', start);
    const std::string item = line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    const size_t eq = item.find('=');
    if (Lower(item.substr(0, eq)) == name) {
      // at is the ';' before the setting and end is the next ';' or the line's end, so that span
      // covers all of ";regint=600".
      if (at) *at = from;
      if (end) *end = stop == std::string::npos ? line.size() : stop;
      return eq == std::string::npos ? std::string() : item.substr(eq + 1);
    }
    from = start;
  }
  return std::nullopt;
}
}  // namespace

bool SipAccountRegisters(const std::string& accountLine) {
  const auto regint = AccountSetting(accountLine, "regint");
  // A regint that atoi reads as 0 or less, including a non-numeric one, means the account does not
  // register.
  return !regint || std::atoi(regint->c_str()) > 0;  // the agent's default registers
}

// With maxRegint 300: "regint=600" becomes "regint=300", "regint=120" stays, a missing regint gets
// ";regint=300" appended, and "regint=0" is returned unchanged.
std::string SipAccountForAgent(const std::string& accountLine, int maxRegint) {
  if (!SipAccountRegisters(accountLine)) return accountLine;
  size_t at = 0, end = 0;
  const auto regint = AccountSetting(accountLine, "regint", &at, &end);
  if (regint && std::atoi(regint->c_str()) <= maxRegint) return accountLine;
  const std::string capped = ";regint=" + std::to_string(maxRegint);
  if (!regint) return accountLine + capped;
  // Only the span from the setting's ';' up to the next ';' is replaced, so the settings after it
  // are kept.
  return accountLine.substr(0, at) + capped + accountLine.substr(end);
}

void PrepareSipLine(LineDeviceConfig& cfg) {
  if (!cfg.sip.enabled) return;
  cfg.providerInfo = "Ostrel SIP provider";
  // A SIP line without accounts keeps its configured addresses.
  if (cfg.sip.accounts.empty()) return;
  // One address per account; an incoming call's called number is the account that was called.
  cfg.addresses.clear();
  // An account line with no valid address still adds an address, an empty one, so address i always
  // belongs to account i.
  for (const std::string& a : cfg.sip.accounts) cfg.addresses.push_back(SipUser(SipAccountAor(a)));
}

}  // namespace platform::tapisim
