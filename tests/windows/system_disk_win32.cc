/*
 * Backs make_system_disk with the Win32 disk service, which the caller then owns.
 */
#include "platform/win32/win32_services.h"
#include "support/system_disk.h"

namespace scanwerk::testing {

std::unique_ptr<DiskService> make_system_disk() {
  return make_win32_disk();
}

}  // namespace scanwerk::testing
