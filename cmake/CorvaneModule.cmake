# Every module is one static library built from all sources below its folder.
# Warnings are errors in our own code; third-party headers come in as system headers.
# Sanitizer builds (CORVANE_SANITIZE) keep them warnings: GCC's flow warnings misfire on
# instrumented code, and the plain build holds the line.
function(corvane_warnings target)
  set(as_errors -Werror)
  if(CORVANE_SANITIZE)
    set(as_errors "")
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic ${as_errors}
    -Wno-missing-field-initializers
    # GCC 12 reports false overlaps in inlined std::string code at -O2 and above.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# One static library from every source below `folder` (an interface library while the
# folder holds only headers).
function(corvane_library name folder)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(NOT cpp_sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  corvane_warnings(${name})
endfunction()

function(corvane_module name)
  corvane_library(${name} "${CMAKE_CURRENT_SOURCE_DIR}" ${ARGN})
endfunction()
