#pragma once
// The listening socket of a test's own TCP peer (testsupport's).
#include "testsupport/loopback.h"

namespace navtest {

using testsupport::ListenOnLoopback;

}  // namespace navtest
