#pragma once
// A whole number taken from the environment, read as the operator means it (base 10, "09" is
// 9) and held by what reads it: a value outside [min, max] is refused with a text that names
// the variable, never wrapped, cut or taken for 0. The scripts' env_number says the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace platform {

struct EnvironmentNumber {
  bool ok = false;
  std::int64_t value = 0;
  std::string error;  // when not ok
};

// NAME's value, or fallback when it is unset or empty.
inline EnvironmentNumber ReadEnvironmentNumber(const char* name, std::int64_t fallback, std::int64_t min,
                                               std::int64_t max) {
  EnvironmentNumber n;
  const char* raw = std::getenv(name);
  if (!raw || !*raw) {
    n.ok = true;
    n.value = fallback;
    return n;
  }
  const std::string text = raw;
  std::string digits = text;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.find_first_not_of("0123456789") != std::string::npos) {
    n.error = std::string(name) + " must be a whole number (digits 0 to 9), not '" + text + "'";
    return n;
  }
  const std::string top = std::to_string(max);
  if (digits.size() > top.size() || (digits.size() == top.size() && digits > top) ||
      std::stoll(digits) < min) {
    n.error = std::string(name) + " must be a whole number from " + std::to_string(min) + " to " + top + ", not '" +
              text + "'";
    return n;
  }
  n.ok = true;
  n.value = std::stoll(digits);
  return n;
}

}  // namespace platform
