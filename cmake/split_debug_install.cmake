# Run by `cmake --install` (see split_debug.cmake): moves the debug
# information of the installed file VORC_SPLIT_FILE (a path under the
# install prefix) into .debug/<name>.debug beside it, and strips the file.
# VORC_OBJCOPY and VORC_READELF are objcopy and readelf.
set(file "$ENV{DESTDIR}${VORC_SPLIT_FILE}")
get_filename_component(dir "${file}" DIRECTORY)
get_filename_component(name "${file}" NAME)
set(debug_file "${dir}/.debug/${name}.debug")

# The file is copied afresh by each install (its time stamp differs from
# the built one's once stripped); one without debug information is left
# as it is, so that its debug file is never overwritten by an empty one.
execute_process(COMMAND "${VORC_READELF}" -S -W "${file}"
  OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
if(sections MATCHES " \\.debug_info ")
  message(STATUS "Stripping: ${file} (debug information: ${debug_file})")
  file(MAKE_DIRECTORY "${dir}/.debug")
  execute_process(
    COMMAND "${VORC_OBJCOPY}" --only-keep-debug "${file}" "${debug_file}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # The link is added in a second step, as objcopy's manual does it: it
  # holds the CRC of the debug file.
  execute_process(
    COMMAND "${VORC_OBJCOPY}" --strip-unneeded --remove-section=.comment "${file}"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND "${VORC_OBJCOPY}" "--add-gnu-debuglink=${debug_file}" "${file}"
    COMMAND_ERROR_IS_FATAL ANY)
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${debug_file}")
