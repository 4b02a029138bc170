# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all): fortified
# string and memory functions, the strong stack protector, format-string checks, a position
# independent executable and a read-only relocation table bound at start-up (relro, now). Taken
# as flags of their own instead of from dpkg-buildflags, whose -O2 -g would override the build
# type. Not with the sanitizers, which bring checks of their own and do not mix with fortify.
option(SCANWERK_HARDENING "Build with the distribution's hardening flags" ON)

if(SCANWERK_HARDENING AND NOT SCANWERK_SANITIZED AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # _FORTIFY_SOURCE only works with the optimiser on; a Debug build goes without it.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
