// The services' ports as the tests and the stand-in read them from the environment: a port or
// nothing; anything else is refused with the variable's name, never cut to 16 bits.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "standin/orvela/service_env.h"
#include "testsupport/environment.h"

namespace {

TEST(ServicePorts, AreReadWhenTheyArePortsAndRefusedByNameOtherwise) {
  const struct {
    const char* name;
    unsigned (*read)();
  } readers[] = {{"OSTREL_DB_PORT", [] { return standin::DbPort(); }},
                 {"OSTREL_STANDIN_PORT", [] { return static_cast<unsigned>(standin::StandinPort()); }}};
  const struct {
    const char* value;
    int read;  // 0: refused
  } cases[] = {{"3307", 3307}, {"080", 80}, {"65535", 65535}, {"65536", 0}, {"4294970603", 0},
               {"0", 0},       {"-1", 0},   {"33o6", 0}};
  for (const auto& r : readers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(r.name) + "=" + c.value);
      const testsupport::ScopedEnv value(r.name, c.value);
      if (c.read) {
        EXPECT_EQ(r.read(), static_cast<unsigned>(c.read));
      } else {
        try {
          r.read();
          ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()).rfind(std::string(r.name) + " must be a whole number ", 0), 0u) << e.what();
          EXPECT_NE(std::string(e.what()).find(std::string("not '") + c.value + "'"), std::string::npos) << e.what();
        }
      }
    }
  }
}

}  // namespace
