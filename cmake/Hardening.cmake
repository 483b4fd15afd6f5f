# Debian's hardening flags, as dpkg-buildflags gives them with every feature on: fortified C
# library calls, a stack protector, stack clash protection, format checks, full RELRO and
# immediate binding. Only these are taken; optimisation and debug information stay the build
# type's. The sanitizer builds check memory themselves and go without, and so does a Debug
# build, where _FORTIFY_SOURCE has no effect without optimisation and warns.
option(KOLVEX_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

if(KOLVEX_HARDENING AND NOT KOLVEX_SANITIZE AND NOT KOLVEX_TSAN AND
   NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_program(KOLVEX_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT KOLVEX_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags is missing (scripts/setup installs dpkg-dev); "
                        "-DKOLVEX_HARDENING=OFF builds without the hardening flags")
  endif()
  set(kolvex_hardening_pattern
      "^(-D_FORTIFY_SOURCE=|-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format-security|-Wl,-z,)")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${KOLVEX_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(NOT flag MATCHES "${kolvex_hardening_pattern}")
        continue()
      endif()
      if(kind STREQUAL "LDFLAGS")
        add_link_options(${flag})
      else()
        add_compile_options(${flag})
      endif()
    endforeach()
  endforeach()
endif()
