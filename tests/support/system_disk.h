// The real disk service of the system the tests run on; each system's test build supplies it.
#pragma once

#include <memory>

#include "platform/services.h"

namespace scanwerk::testing {

std::unique_ptr<DiskService> make_system_disk();

}  // namespace scanwerk::testing
