// The Win32 services: directory search, file reading, timer and date, registration database.
#pragma once

#include <memory>

#include "platform/services.h"

namespace scanwerk {

// Lists with FindFirstFileExW, reads from the medium (unbuffered, in requests of 1 MiB) with
// read, write and delete sharing; paths of any length.
std::unique_ptr<DiskService> make_win32_disk();
std::unique_ptr<ClockService> make_win32_clock();
// The user's own classes (HKEY_CURRENT_USER\Software\Classes), which HKEY_CLASSES_ROOT shows
// the user: no administrator is needed.
std::unique_ptr<RegistryService> make_win32_registry();

}  // namespace scanwerk
