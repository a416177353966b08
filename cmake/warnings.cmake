# The project's warning options (KIT_WARNINGS, a list), for its own code only.
set(KIT_WARNINGS "" CACHE STRING "Warning options for the project's own code (a list)")

# Applies them to every target defined from here on in this directory and below: called after
# third-party code is added, so that it is not held to them.
function(kit_use_warnings)
  add_compile_options(${KIT_WARNINGS})
endfunction()
