# Warning flags for the project's own targets. They are attached per target so
# that third-party code built alongside (GoogleTest from source) keeps its own.
option(DEMOS_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" ON)

# Attaches the project's warnings to TARGET.
function(demos_target_warnings target)
  # -Wshadow stays off: the constructor's parameter bears the member's name V.
  # -Wno-sign-conversion: vertex numbers are int and index the per-vertex arrays
  # directly; the graphs assert that they are not negative.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wno-sign-conversion
                                           -Wold-style-cast -Wnon-virtual-dtor -Wcast-qual -Wformat=2)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ${DEMOS_WARNINGS_AS_ERRORS})
endfunction()
