# thermo_include_root(TARGET DIR): gives TARGET (and what links it) an include root that holds the
# source folder DIR alone, under its own path: `#include "DIR/name.h"` finds DIR's headers and
# nothing beside them. The root is a folder of the build tree with a link to DIR.
function(thermo_include_root target dir)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  get_filename_component(parent ${root}/${dir} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
