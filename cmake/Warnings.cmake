# Warnings for the project's own targets; call qv_warnings(target) on each.
function(qv_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wno-unused-parameter)
endfunction()
