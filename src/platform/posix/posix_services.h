// The POSIX services: directory search, file reading, timer and date, registration database.
#pragma once

#include <memory>

#include "platform/services.h"

namespace scanwerk {

std::unique_ptr<DiskService> make_posix_disk();
std::unique_ptr<ClockService> make_posix_clock();
std::unique_ptr<RegistryService> make_posix_registry();

}  // namespace scanwerk
