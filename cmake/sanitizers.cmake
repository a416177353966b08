# Sanitizers for a whole build (KIT_SANITIZERS, e.g. address,undefined).
set(KIT_SANITIZERS "" CACHE STRING "Sanitizers for everything built, as -fsanitize= takes them")

# Compiles and links everything defined from here on with them. Any finding ends the program
# (without -fno-sanitize-recover undefined behaviour only prints), and the reports show where.
function(kit_use_sanitizers)
  if(NOT KIT_SANITIZERS)
    return()
  endif()
  add_compile_options(-fsanitize=${KIT_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KIT_SANITIZERS})
endfunction()
