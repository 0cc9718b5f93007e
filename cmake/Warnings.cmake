# Warnings for the project's own targets; call qv_warnings(target) on each.
function(qv_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
    -Wno-unused-parameter)
endfunction()
