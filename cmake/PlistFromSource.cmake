# libplist compiled from its unpacked source tree (KOLVEX_PLIST_SOURCE) with this build's flags,
# in place of the system library. The fuzzing build uses it so that the fuzzer's coverage and
# the sanitizers reach into the property-list parsers, which the binary package hides.
set(plist_dir ${KOLVEX_PLIST_SOURCE})
if(NOT EXISTS ${plist_dir}/src/bplist.c OR NOT EXISTS ${plist_dir}/libcnary/node.c)
  message(FATAL_ERROR "KOLVEX_PLIST_SOURCE=${plist_dir} is not a libplist source tree")
endif()
add_library(kolvex_libplist STATIC
  ${plist_dir}/src/base64.c ${plist_dir}/src/bplist.c ${plist_dir}/src/bytearray.c
  ${plist_dir}/src/hashtable.c ${plist_dir}/src/plist.c ${plist_dir}/src/ptrarray.c
  ${plist_dir}/src/time64.c ${plist_dir}/src/xplist.c
  ${plist_dir}/libcnary/node.c ${plist_dir}/libcnary/node_list.c)
# What libplist's configure script finds on glibc.
target_compile_definitions(kolvex_libplist PRIVATE
  _GNU_SOURCE __LITTLE_ENDIAN__=1 HAVE_ASPRINTF HAVE_STRCASECMP HAVE_STRDUP HAVE_STRERROR
  HAVE_STRNDUP HAVE_STPCPY HAVE_VASPRINTF HAVE_GMTIME_R HAVE_LOCALTIME_R HAVE_TIMEGM
  HAVE_STRPTIME HAVE_MEMMEM HAVE_TM_TM_GMTOFF HAVE_TM_TM_ZONE)
target_compile_options(kolvex_libplist PRIVATE -w)
target_include_directories(kolvex_libplist PRIVATE ${plist_dir}/src ${plist_dir}/libcnary/include)
target_include_directories(kolvex_libplist SYSTEM PUBLIC ${plist_dir}/include)
add_library(PkgConfig::PLIST ALIAS kolvex_libplist)
