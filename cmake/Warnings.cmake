# Warnings for the project's own targets; call qv_warnings(target) on each. With QV_WERROR (the
# test build of scripts/test) they are errors, so the build stays clean; third-party headers come
# in as system includes and are not checked. Where GCC warns wrongly, silence it at that line with
# a comment saying why.
option(QV_WERROR "Treat warnings in the project's own code as errors" OFF)
function(qv_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
    -Wno-unused-parameter
    $<$<BOOL:${QV_WERROR}>:-Werror>)
endfunction()
