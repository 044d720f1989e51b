# c-ares, for gRPC's CMake package, found quietly before that package is.
#
# gRPC's package looks for c-ares first as a CMake package, which Debian's
# libc-ares-dev does not ship, and reports "Could NOT find c-ares (missing:
# c-ares_DIR)" before its own module finds the library after all. With
# c-ares_FOUND set and the target c-ares::cares in place, gRPC's package
# takes them as they are. A c-ares that ships a CMake package is used as
# such; where there is none at all, gRPC's package says so itself.
if(NOT c-ares_FOUND AND NOT TARGET c-ares::cares)
  find_package(c-ares CONFIG QUIET)
  if(NOT c-ares_FOUND)
    find_path(VORC_CARES_INCLUDE_DIR ares.h)
    find_library(VORC_CARES_LIBRARY cares)
    mark_as_advanced(VORC_CARES_INCLUDE_DIR VORC_CARES_LIBRARY)
    if(VORC_CARES_INCLUDE_DIR AND VORC_CARES_LIBRARY)
      add_library(c-ares::cares UNKNOWN IMPORTED)
      set_target_properties(c-ares::cares PROPERTIES
        IMPORTED_LOCATION "${VORC_CARES_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${VORC_CARES_INCLUDE_DIR}")
      set(c-ares_FOUND TRUE)
    endif()
  endif()
endif()
