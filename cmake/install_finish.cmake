# Run last by `cmake --install`, when the prefix is known: writes vorc.pc
# for that prefix and makes libvorc loadable by the programs built with it.
#
# - libdir searched by the system's loader (in /etc/ld.so.conf or a
#   built-in folder, as `ldconfig -v` lists them; /usr/local/lib on
#   Debian): ldconfig runs, so the loader's cache has libvorc.so.0.
# - any other libdir (a prefix of one's own, a temporary folder): vorc.pc's
#   Libs carry -Wl,-rpath,${libdir}, so a program built with pkg-config
#   finds the library there. (A program built with CMake's find_package
#   gets the library's folder as its build RPATH from CMake itself.)
# Staged installs (DESTDIR) only write the files: the package's own
# scripts run ldconfig where it lands.
#
# In: VORC_LIBDIR, VORC_INCLUDEDIR (relative to the prefix, or absolute),
# VORC_VERSION, VORC_PC_IN (the template).

function(vorc_under_prefix dir out)
  if(IS_ABSOLUTE "${dir}")
    cmake_path(NORMAL_PATH dir OUTPUT_VARIABLE dir)
  else()
    cmake_path(APPEND CMAKE_INSTALL_PREFIX "${dir}" OUTPUT_VARIABLE dir)
    cmake_path(NORMAL_PATH dir)
  endif()
  string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

vorc_under_prefix("${VORC_LIBDIR}" libdir)
vorc_under_prefix("${VORC_INCLUDEDIR}" includedir)
vorc_under_prefix("" prefix)

# Does the loader search libdir? Compared as real paths: /lib is /usr/lib
# on Debian 12, and ldconfig lists each folder once.
set(loader_searches FALSE)
find_program(VORC_LDCONFIG ldconfig PATHS /sbin /usr/sbin NO_CACHE)
if(VORC_LDCONFIG)
  execute_process(COMMAND "${VORC_LDCONFIG}" -v -N -X
    OUTPUT_VARIABLE listing ERROR_QUIET RESULT_VARIABLE ignored)
  string(REPLACE "\n" ";" listing "${listing}")
  if(EXISTS "${libdir}")
    file(REAL_PATH "${libdir}" libdir_real)
  else()
    set(libdir_real "${libdir}")
  endif()
  foreach(line IN LISTS listing)
    if(line MATCHES "^(/[^:\t]*):")
      set(searched "${CMAKE_MATCH_1}")
      if(EXISTS "${searched}")
        file(REAL_PATH "${searched}" searched)
      endif()
      if(searched STREQUAL libdir OR searched STREQUAL libdir_real)
        set(loader_searches TRUE)
      endif()
    endif()
  endforeach()
endif()

# vorc.pc with plain absolute paths (`pkg-config --define-prefix` follows a
# prefix that moved after the install).
set(VORC_PC_PREFIX "${prefix}")
foreach(dir libdir includedir)
  set(pc_${dir} "${${dir}}")
  cmake_path(IS_PREFIX prefix "${${dir}}" under_prefix)
  if(under_prefix AND NOT prefix STREQUAL "/" AND NOT prefix STREQUAL "${${dir}}")
    cmake_path(RELATIVE_PATH ${dir} BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE relative)
    set(pc_${dir} "\${prefix}/${relative}")
  endif()
endforeach()
set(VORC_PC_LIBDIR "${pc_libdir}")
set(VORC_PC_INCLUDEDIR "${pc_includedir}")
set(VORC_PC_VERSION "${VORC_VERSION}")
if(loader_searches)
  set(VORC_PC_RPATH "")
else()
  set(VORC_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
# Written in place: installs into other prefixes may run at the same time
# from the same build tree.
set(pc_file "$ENV{DESTDIR}${libdir}/pkgconfig/vorc.pc")
message(STATUS "Installing: ${pc_file}")
configure_file("${VORC_PC_IN}" "${pc_file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")

if(loader_searches AND "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Running: ldconfig (the loader searches ${libdir})")
  execute_process(COMMAND "${VORC_LDCONFIG}" RESULT_VARIABLE failed
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    string(STRIP "${output}" output)
    message(WARNING "ldconfig failed (${output}): run it as root, or "
      "programs built with vorc will not find libvorc.so.0")
  endif()
elseif(NOT loader_searches)
  message(STATUS "The loader does not search ${libdir}: vorc.pc links "
    "programs with -Wl,-rpath,${libdir}")
endif()
