# The Windows build: mingw-w64 on Linux (cmake/mingw-w64-x86_64.cmake),
# tests run under wine. Included by the top-level CMakeLists.txt when WIN32.
#
# - Asio comes from a folder that holds only Asio: the cross compiler must
#   never see the host's /usr/include.
# - nghttp2 is the static library that tools/windows/build-nghttp2-mingw.sh
#   builds from Debian's source package into NGHTTP2_PREFIX.
# - Everything links libgcc, libstdc++ and winpthread statically, so
#   vorc.dll and the programs import only system DLLs.
set(NGHTTP2_PREFIX "" CACHE PATH "Where build-nghttp2-mingw.sh put nghttp2")
if(NOT EXISTS ${NGHTTP2_PREFIX}/lib/libnghttp2.a)
  message(FATAL_ERROR "NGHTTP2_PREFIX must hold lib/libnghttp2.a (tools/windows/build-nghttp2-mingw.sh)")
endif()
add_library(vorc_nghttp2 STATIC IMPORTED GLOBAL)
set_target_properties(vorc_nghttp2 PROPERTIES
  IMPORTED_LOCATION ${NGHTTP2_PREFIX}/lib/libnghttp2.a
  INTERFACE_INCLUDE_DIRECTORIES ${NGHTTP2_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)

find_path(VORC_HOST_ASIO_DIR asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  NO_DEFAULT_PATH REQUIRED)
set(VORC_ASIO_ONLY_DIR ${PROJECT_BINARY_DIR}/asio-include)
file(MAKE_DIRECTORY ${VORC_ASIO_ONLY_DIR})
foreach(entry asio asio.hpp)
  if(NOT EXISTS ${VORC_ASIO_ONLY_DIR}/${entry})
    file(CREATE_LINK ${VORC_HOST_ASIO_DIR}/${entry} ${VORC_ASIO_ONLY_DIR}/${entry} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${VORC_ASIO_ONLY_DIR})

# googletest's build (tests/windows) looks for a Python interpreter for
# its own tests, which are never built here; on a machine without python3
# that search would only print "Could NOT find Python".
set(CMAKE_DISABLE_FIND_PACKAGE_Python TRUE)

# Programs beside the DLL, so wine finds it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static-libgcc -static-libstdc++)
# winpthread too; the DLL then needs no mingw runtime DLL beside it.
set(VORC_STATIC_WINPTHREAD
  -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic)

# -O2, as on Linux: g++ 12 at -O3 reports false buffer overflows in
# inlined atomics (-Wstringop-overflow).
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
