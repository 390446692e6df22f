// Telephony structures: the first byte picks a structure the line component caches (device
// caps, address caps, call info, call status, locations, countries, the new-calls list); the
// rest is what the simulated provider answers for it. The component then reads every field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/support.h"
#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "telephony/tapi_party.h"
#include "telephony/tapi_provider_info.h"

namespace sim = platform::tapisim;
using telephony::TTapiCall;
using telephony::TTapiLine;

namespace {

TTapiLine* line = nullptr;

// One line device, opened, with one incoming call; made once for the whole run.
void MakeLine() {
  sim::Reset();
  sim::LineDeviceConfig c;
  c.name = "Ligne 1";
  c.mediaModes = platform::LINEMEDIAMODE_INTERACTIVEVOICE;
  c.privileges = platform::LINECALLPRIVILEGE_NONE | platform::LINECALLPRIVILEGE_MONITOR |
                 platform::LINECALLPRIVILEGE_OWNER;
  sim::AddLineDevice(c);
  line = new TTapiLine();
  line->Options()->SetSyncMode(false);
  line->Options()->SetAutoFreeIdleCalls(-1);
  line->Options()->SetAutoDropDiscCalls(-1);
  line->SetDeviceID(0);
  line->SetActive(true);
  sim::RingSpec ring;
  ring.caller = "0612345678";
  ring.called = "0556123456";
  if (!line->IsOpen() || sim::Ring(ring) == 0 ||
      !fuzzsupport::PumpUntil([] { return line->Calls.Count() > 0; }, 10000)) {
    std::fprintf(stderr, "tapi_fuzzer: no line or no call\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::StartApplication(argc, argv);
  MakeLine();
  // As the navigator does when its modules finalise: no event thread outlives the statics.
  std::atexit([] {
    delete line;
    telephony::FinalizeTapiModule();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<std::uint8_t> block(data + 1, data + size);
  TTapiCall* call = line->Calls.Items(0);
  try {
    switch (data[0] % 7) {
      case 0:
        line->Caps.Clear();
        sim::DeliverStructure("lineGetDevCapsA", block);
        for (int i = -1; i < 60; ++i) line->Caps.GetDWord(i);
        for (int i = -1; i < 12; ++i) line->Caps.GetString(i);
        line->GetDeviceName();
        break;
      case 1:
        if (line->Addresses.Count() == 0) break;
        line->Addresses.Items(0)->Caps()->Invalidate();
        sim::DeliverStructure("lineGetAddressCapsA", block);
        for (int i = -1; i < 80; ++i) line->Addresses.Items(0)->Caps()->GetCapsDWord(i);
        for (int i = -1; i < 12; ++i) line->Addresses.Items(0)->Caps()->GetCapsString(i);
        line->Addresses.Items(0)->GetName();
        break;
      case 2:
        call->Info()->Invalidate();
        sim::DeliverStructure("lineGetCallInfoA", block);
        for (int i = -1; i < 80; ++i) call->Info()->GetInfoDWord(i);
        for (int i = -1; i < 16; ++i) call->Info()->GetInfoString(i);
        // The parties read their numbers and names from the same block, as the navigator does.
        for (telephony::TTapiCallPartyID* p : {call->CallerID(), call->CalledID(), call->ConnectedID(),
                                                call->RedirectionID(), call->RedirectingID()}) {
          if (!p) continue;
          p->GetAddress();
          p->GetName();
          p->Presentation();
        }
        call->CallInfoChanged(0xFFFFFFFFu);
        break;
      case 3:
        call->Status()->Invalidate();
        sim::DeliverStructure("lineGetCallStatus", block);
        for (int i = -1; i < 24; ++i) call->Status()->GetStatusDWord(i);
        break;
      case 4: {
        sim::DeliverStructure("lineGetTranslateCapsA", block);
        telephony::TTapiLocationList list;
        for (int i = 0; i < list.Count(); ++i) {
          const telephony::TTapiLocation& l = *list.Items(i);
          l.Name.size();
          l.CountryName.size();
        }
        sim::DeliverStructure("lineGetTranslateCapsA", block);
        telephony::TTapiSystemLocation here;
        here.RefreshQuietly();
        break;
      }
      case 5: {
        sim::DeliverStructure("lineGetCountryA", block);
        telephony::TTapiLocation loc;
        loc.CountryID = 33;
        loc.UpdateCountry();
        break;
      }
      case 6:
        sim::DeliverStructure("lineGetNewCalls", block);
        line->GetNewCalls();
        break;
    }
  } catch (const toolkit::Exception&) {
  }
  sim::ClearScripts();
  sim::ClearJournal();
  // Calls made from a new-calls list go again; the first call stays for the next input.
  while (line->Calls.Count() > 1) line->FreeCall(line->Calls.Items(line->Calls.Count() - 1));
  while (line->PendingCalls.Count() > 0) line->FreeCall(line->PendingCalls.Items(0));
  return 0;
}
