// The folder menu: the registration database and the file managers' folder-menu entries made
// from it (registry.h, desktop_integration.h).
#pragma once

#include <memory>

#include "platform/services.h"

namespace scanwerk {

// The registry service over the database in the user's data folder (registry.h).
std::unique_ptr<RegistryService> make_posix_registry();

}  // namespace scanwerk
