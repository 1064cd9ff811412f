# Warnings as errors, applied to this project's own targets only.
function(tamvorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
