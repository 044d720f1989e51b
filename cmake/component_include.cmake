# Include roots of the components. Sources include each other from the
# repository root ("vorlin_hub_common/src/utf8.h"), but a component is not
# given the root itself: it gets a folder in the build tree that holds
# links to its own folders only. The root goes to users with PUBLIC, so a
# component sees its own folders and those of the components it builds on,
# and an include that reaches an outer layer does not compile.

# vorc_include_root(name folder...): makes the root `name` with links to
# the given source folders; its path goes in VORC_INCLUDE_ROOT_<name>.
function(vorc_include_root name)
  set(root ${PROJECT_BINARY_DIR}/include_roots/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARGN})
    if(NOT EXISTS ${root}/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  set(VORC_INCLUDE_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()

# vorc_component_include(target folder...): the target's own root, holding
# `folder...`, passed on to its users.
function(vorc_component_include target)
  vorc_include_root(${target} ${ARGN})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${VORC_INCLUDE_ROOT_${target}}>)
endfunction()
