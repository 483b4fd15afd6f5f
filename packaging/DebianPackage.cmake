# The Debian binary packages, made by CPack's DEB generator from the install rules above, so the
# packages hold exactly what "cmake --install" puts on a machine. scripts/package builds them.

# Files that only the package carries; a plain "cmake --install" has no use for them.
set(kolvex_data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Debian wants the manual page and the changelog compressed, without a time stamp in the
# gzip header so that the package is the same on every build.
foreach(source tarnlock.1 kolvex.1 debian/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  execute_process(COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source}
                  OUTPUT_FILE ${compressed} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarnlock.1.gz DESTINATION /usr/share/man/man1
        PERMISSIONS ${kolvex_data_permissions})
install(FILES tarnlock.bash-completion RENAME tarnlock
        DESTINATION /usr/share/bash-completion/completions PERMISSIONS ${kolvex_data_permissions})
# kolvex_package_docs(COMPONENT PACKAGE): the copyright and changelog every package carries.
function(kolvex_package_docs component package)
  install(FILES debian/copyright DESTINATION /usr/share/doc/${package}
          PERMISSIONS ${kolvex_data_permissions} COMPONENT ${component})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz RENAME changelog.gz
          DESTINATION /usr/share/doc/${package} PERMISSIONS ${kolvex_data_permissions}
          COMPONENT ${component})
endfunction()
kolvex_package_docs(service kolvex-blocker)
if(TARGET kolvex)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kolvex.1.gz DESTINATION /usr/share/man/man1
          PERMISSIONS ${kolvex_data_permissions} COMPONENT desktop)
  kolvex_package_docs(desktop kolvex)
endif()

# CPack installs through the "preinstall" target; it need not build the tests and benchmarks first.
# scripts/package builds the installed programs itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON CACHE BOOL "Do not build everything before install")

# Two binary packages of one source: the service with its client and tools, which a machine
# without a desktop installs alone, and the desktop window, which needs the service and brings
# the GTK stack with it.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service)
if(TARGET kolvex)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_PACKAGE_NAME kolvex-blocker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kolvex developers <developers@kolvex.example>")
set(CPACK_DEBIAN_PACKAGE_SOURCE kolvex-blocker)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Every destination above is absolute: nothing goes below an install prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kolvex-blocker)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION admin)
# The synopsis is the description's first line; CPack indents the others and turns the empty
# one into the paragraph separator.
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "focus blocks of websites and applications (service)
The Kolvex blocker keeps a Tarnlock block in force until its deadline, at most
ten hours: the listed websites are unreachable (a marked section in /etc/hosts
and packet-filter rules for their addresses) and the listed applications are
closed whenever the user who started the block opens them. The block survives
restarts of the service and of the machine, and is removed at its deadline.

This package holds the service with its systemd socket and service units, the
tarnlock command line client to start and watch blocks, and the packet-filter
and name-cache tools the service runs. The kolvex package adds the desktop
window.")
# The maintainer scripts call deb-systemd-helper and deb-systemd-invoke.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm ${CMAKE_CURRENT_SOURCE_DIR}/debian/conffiles)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME kolvex)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "focus blocks of websites and applications (desktop window)
Kolvex plans and starts focus blocks: choose a length of up to ten hours, the
websites to make unreachable and the applications to keep closed, and the
blocker service keeps the block in force until its deadline, across restarts.
While a block runs the window counts down to its end. Saved blocklists keep
sets of websites and applications for later blocks.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "kolvex-blocker (= ${PROJECT_VERSION})")
include(CPack)
