// English texts of the service's error codes, by message-resource identifier (0xE000 + the low
// bits of a line error, 0xF000 + those of a phone error), standing in for the message tables
// that the service's own libraries would hold.
#include <cctype>
#include <string>

#include "platform/tapi/tapi.h"

namespace platform {
namespace {

// Pairs a message-resource identifier with its fixed English text; both fields point at static
// data, so entries need no cleanup.
struct Text {
  // Identifier in the 0xE000 (line) or 0xF000 (phone) range described above, matched exactly by
  // TapiModuleMessage with no masking or range arithmetic.
  DWORD id;
  const char* text;
};

// Lookup table scanned linearly in TapiModuleMessage; identifiers not listed here, such as 0xE004,
// 0xE031 or 0xF01E, fall through to the empty result. Every text is non-empty, so callers can
// treat an empty return as "no message" without ambiguity.
const Text kTexts[] = {
    {0xE001, "The resource is already allocated."},
    {0xE002, "The device identifier is out of range."},
    {0xE003, "The bearer mode is not available."},
    {0xE005, "No call appearance is available."},
    {0xE006, "Too many call completions are outstanding."},
    {0xE007, "The conference is full."},
    {0xE008, "The dial string contains a billing-tone wait that is not supported."},
    {0xE009, "The dial string contains a dial-tone wait that is not supported."},
    {0xE00A, "The dial string contains a prompt that is not supported."},
    {0xE00B, "The dial string contains a quiet wait that is not supported."},
    {0xE00C, "The application requested an API version that is not compatible."},
    {0xE00D, "The application requested an extension version that is not compatible."},
    {0xE00E, "The telephony configuration is corrupt."},
    {0xE00F, "The line device is in use."},
    {0xE010, "The address is invalid."},
    {0xE011, "The address identifier is invalid."},
    {0xE012, "The address mode is invalid."},
    {0xE013, "The address state is invalid."},
    {0xE014, "The application handle is invalid."},
    {0xE015, "The application name is invalid."},
    {0xE016, "The bearer mode is invalid."},
    {0xE017, "The call completion mode is invalid."},
    {0xE018, "The call handle is invalid."},
    {0xE019, "The call parameters are invalid."},
    {0xE01A, "The call privilege is invalid."},
    {0xE01B, "The call selection is invalid."},
    {0xE01C, "The call is not in a valid state for this operation."},
    {0xE01D, "The call state list is invalid."},
    {0xE01E, "The calling card is invalid."},
    {0xE01F, "The completion identifier is invalid."},
    {0xE020, "The conference call handle is invalid."},
    {0xE021, "The consultation call handle is invalid."},
    {0xE022, "The country code is invalid."},
    {0xE023, "The device class is not recognized."},
    {0xE024, "The device handle is invalid."},
    {0xE025, "The dial parameters are invalid."},
    {0xE026, "The digit list is invalid."},
    {0xE027, "The digit mode is invalid."},
    {0xE028, "The digits are invalid."},
    {0xE029, "The extension version is invalid."},
    {0xE02A, "The group identifier is invalid."},
    {0xE02B, "The line handle is invalid."},
    {0xE02C, "The line state is invalid."},
    {0xE02D, "The location is invalid."},
    {0xE02E, "The media list is invalid."},
    {0xE02F, "The media mode is invalid."},
    {0xE030, "The message identifier is invalid."},
    {0xE032, "A parameter is invalid."},
    {0xE033, "The park identifier is invalid."},
    {0xE034, "The park mode is invalid."},
    {0xE035, "A pointer is invalid."},
    {0xE036, "The privilege selection is invalid."},
    {0xE037, "The rate is invalid."},
    {0xE038, "The request mode is invalid."},
    {0xE039, "The terminal identifier is invalid."},
    {0xE03A, "The terminal mode is invalid."},
    {0xE03B, "The time-out value is invalid."},
    {0xE03C, "The tone is invalid."},
    {0xE03D, "The tone list is invalid."},
    {0xE03E, "The tone mode is invalid."},
    {0xE03F, "The transfer mode is invalid."},
    {0xE040, "No line device matches the requested call parameters."},
    {0xE041, "The call is not a conference call."},
    {0xE042, "The device was removed or is not present."},
    {0xE043, "A telephony service provider is missing or not working."},
    {0xE044, "Not enough memory is available to complete the operation."},
    {0xE045, "No request is pending."},
    {0xE046, "The application is not an owner of the call."},
    {0xE047, "The application is not registered as a request recipient."},
    {0xE048, "The operation failed."},
    {0xE049, "The operation is not available."},
    {0xE04A, "The rate is not available."},
    {0xE04B, "The resources needed for the operation are not available."},
    {0xE04C, "Too many requests are outstanding."},
    {0xE04D, "The structure is too small."},
    {0xE04E, "The call handoff target was not found."},
    {0xE04F, "The application is itself the call handoff target."},
    {0xE050, "The telephony service is not initialized."},
    {0xE051, "The user-user information is too big."},
    {0xE052, "The telephony service needs to be reinitialized."},
    {0xE053, "The address is blocked."},
    {0xE054, "The billing information was rejected."},
    {0xE055, "The feature is invalid."},
    {0xE056, "The application is already initialized."},
    {0xE057, "The agent identifier is invalid."},
    {0xE058, "The agent group is invalid."},
    {0xE059, "The password is invalid."},
    {0xE05A, "The agent state is invalid."},
    {0xE05B, "The agent activity is invalid."},
    {0xE05C, "A voice was detected while dialing."},
    {0xF001, "The phone resource is already allocated."},
    {0xF002, "The phone device identifier is out of range."},
    {0xF003, "The application requested an API version that is not compatible."},
    {0xF004, "The application requested an extension version that is not compatible."},
    {0xF005, "The telephony configuration is corrupt."},
    {0xF006, "The phone device is in use."},
    {0xF007, "The application handle is invalid."},
    {0xF008, "The application name is invalid."},
    {0xF009, "The button or lamp identifier is invalid."},
    {0xF00A, "The button mode is invalid."},
    {0xF00B, "The button state is invalid."},
    {0xF00C, "The data identifier is invalid."},
    {0xF00D, "The device class is not recognized."},
    {0xF00E, "The extension version is invalid."},
    {0xF00F, "The hookswitch device is invalid."},
    {0xF010, "The hookswitch mode is invalid."},
    {0xF011, "The lamp mode is invalid."},
    {0xF012, "A parameter is invalid."},
    {0xF013, "The phone handle is invalid."},
    {0xF014, "The phone state is invalid."},
    {0xF015, "A pointer is invalid."},
    {0xF016, "The privilege is invalid."},
    {0xF017, "The ring mode is invalid."},
    {0xF018, "The phone device was removed or is not present."},
    {0xF019, "A telephony service provider is missing or not working."},
    {0xF01A, "Not enough memory is available to complete the operation."},
    {0xF01B, "The application is not an owner of the phone."},
    {0xF01C, "The operation failed."},
    {0xF01D, "The operation is not available."},
    {0xF01F, "The resources needed for the operation are not available."},
    {0xF020, "Too many requests are outstanding."},
    {0xF021, "The structure is too small."},
    {0xF022, "The telephony service is not initialized."},
    {0xF023, "The telephony service needs to be reinitialized."},
};

// Compares a module name with a NUL-terminated literal, ignoring ASCII case, and requires both to
// end at the same place; b must be non-null. For example "tapi32.dll" matches "TAPI32.DLL", while
// "TAPI32" and "TAPI32.DLL.MUI" do not.
bool SameNameIgnoringCase(const std::string& a, const char* b) {
  // Index is kept outside the loop so the length check after it can see where the comparison
  // stopped.
  size_t i = 0;
  // The loop stops at the shorter of the two strings, so a prefix never counts as a mismatch here;
  // that case is left to the final check. Casting to unsigned char keeps toupper defined for bytes
  // above 0x7F.
  for (; i < a.size() && b[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  // Both strings must be exhausted together: with a = "TAPI32", i stops at 6 equal to a.size() but
  // b[6] is '.', so the result is false; with a = "TAPI32.DLL.MUI", b[10] is 0 but i is 10, not
  // 14, so it is also false.
  return i == a.size() && b[i] == 0;
}

}  // namespace

// Returns the English text for messageId when moduleName names the telephony module, and an empty
// string in every other case, so the caller gets text only for identifiers listed in kTexts.
std::string TapiModuleMessage(const std::string& moduleName, DWORD messageId) {
  // Any other module name, including an empty one, yields no text; the identifier is not looked at
  // in that case.
  if (!SameNameIgnoringCase(moduleName, "TAPI32.DLL")) return {};
  // Linear scan that returns the first entry with an equal identifier; for example 0xE035 returns
  // "A pointer is invalid." while 0xE004 matches nothing.
  for (const Text& t : kTexts)
    if (t.id == messageId) return t.text;
  // Reached for identifiers absent from the table, including every value outside the 0xE000 and
  // 0xF000 ranges.
  return {};
}

}  // namespace platform
