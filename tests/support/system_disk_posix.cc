/*
 * Gives the tests the POSIX disk as their system disk.
 */
#include "platform/posix/posix_services.h"
#include "support/system_disk.h"

namespace scanwerk::testing {

std::unique_ptr<DiskService> make_system_disk() {
  return make_posix_disk();
}

}  // namespace scanwerk::testing
