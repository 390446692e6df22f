// Devices tied to a line device that lineGetID reports: sound and modem ports scripted by tests
// or a demo ("tapi/line" and "tapi/phone" are answered by the line code itself).
#include <map>
#include <mutex>
#include <utility>

#include "platform/tapi/tapi_provider.h"
#include "platform/tapi/tapi_sim.h"

namespace platform::tapisim {

namespace {
struct RelatedConfig {
  std::mutex mu;  // taken inside the provider's lock, never the other way round
  std::map<std::pair<DWORD, std::string>, RelatedDeviceAnswer> answers;
};
RelatedConfig& R() {
  static RelatedConfig* r = new RelatedConfig;
  return *r;
}
}  // namespace

void SetRelatedDevice(DWORD lineDevice, const std::string& deviceClass, const RelatedDeviceAnswer& answer) {
  std::lock_guard<std::mutex> lk(R().mu);
  R().answers[{lineDevice, deviceClass}] = answer;
}

void ClearRelatedDevices() {
  std::lock_guard<std::mutex> lk(R().mu);
  R().answers.clear();
}

bool RelatedDeviceImage(DWORD lineDevice, const std::string& deviceClass, Image& img) {
  std::lock_guard<std::mutex> lk(R().mu);
  auto it = R().answers.find({lineDevice, deviceClass});
  if (it == R().answers.end()) return false;
  img.Put(offsetof(VARSTRING, dwStringFormat), it->second.format);
  img.Bin(offsetof(VARSTRING, dwStringSize), offsetof(VARSTRING, dwStringOffset), it->second.bytes.data(),
          it->second.bytes.size());
  return true;
}

}  // namespace platform::tapisim
