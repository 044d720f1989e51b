# Installing programs and libraries stripped, with their debug information
# in a file of its own beside them: <dir>/.debug/<name>.debug, named by the
# stripped file's .gnu_debuglink (with its CRC). gdb looks for that name in
# the file's own folder's .debug/ first, so it finds the debug information
# in any prefix, also after the prefix moves; `objcopy --only-keep-debug`
# and `--add-gnu-debuglink` do the work, as for Debian's -dbgsym packages.
#
# vorc_install_split_debug(TARGET DESTINATION): after the target's own
# install() rule, strips the installed file in DESTINATION (relative to the
# prefix). Not for Windows builds (tools/windows/package.sh packs them).

function(vorc_install_split_debug target destination)
  if(WIN32)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
    message(STATUS "no objcopy or readelf: ${target} is installed with its debug information")
    return()
  endif()
  if(IS_ABSOLUTE "${destination}")
    set(where "${destination}")
  else()
    set(where "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  install(CODE "
    set(VORC_SPLIT_FILE \"${where}/$<TARGET_FILE_NAME:${target}>\")
    set(VORC_OBJCOPY \"${CMAKE_OBJCOPY}\")
    set(VORC_READELF \"${CMAKE_READELF}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/split_debug_install.cmake\")")
endfunction()
