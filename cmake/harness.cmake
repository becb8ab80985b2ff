# Test and benchmark executables that reach a program's code by including its
# main.cpp: they see the project root and the shared test scaffolding.

# Adds the executable TARGET built from SOURCE, linked with the libraries that follow.
function(demos_add_harness target source)
  add_executable(${target} ${source})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARGN})
  demos_target_warnings(${target})
endfunction()
