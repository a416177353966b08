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
  if(KIT_SANITIZERS MATCHES "undefined")
    # The platform is built without RTTI, so its objects' vtables carry no type for the vptr
    # check to find when a test (built with RTTI) calls them: every such call would be a finding.
    add_compile_options(-fno-sanitize=vptr)
  endif()
  add_link_options(-fsanitize=${KIT_SANITIZERS})
endfunction()
