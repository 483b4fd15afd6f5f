# Every dependency is a Debian package installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
if(KOLVEX_PLIST_SOURCE)
  include(${CMAKE_CURRENT_LIST_DIR}/PlistFromSource.cmake)
else()
  pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
endif()
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(NFTABLES REQUIRED IMPORTED_TARGET libnftables)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
# The name filter: the kernel's packet queue, and (in the pfctl stand-in) rules that reach the
# queue through the xtables target where the kernel has no native nftables queue.
pkg_check_modules(NFQUEUE REQUIRED IMPORTED_TARGET libnetfilter_queue)
pkg_check_modules(MNL REQUIRED IMPORTED_TARGET libmnl)
pkg_check_modules(NFTNL REQUIRED IMPORTED_TARGET libnftnl)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio picks aligned_alloc or operator new by whether a standard header came before its own, so
# a block allocated in one translation unit could be freed the other way in another. One
# choice for every unit keeps allocation and release paired.
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                     ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio_standalone INTERFACE Threads::Threads)

if(KOLVEX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KOLVEX_BENCH)
  find_package(benchmark REQUIRED)
endif()
