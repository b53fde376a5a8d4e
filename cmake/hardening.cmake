# Hardening, as Debian builds its packages: the compiler and linker flags that
# dpkg-buildflags gives with every hardening feature on (the stack protector
# and stack clash protection, _FORTIFY_SOURCE, control-flow protection, the
# format checks, RELRO and BIND_NOW), for every target from here on, and
# position-independent executables. The optimisation and debugging flags
# among them are left to the build type, and _FORTIFY_SOURCE, which needs
# optimisation, goes only into the optimised build types. Where the source
# tree and the build folder lie is mapped out of what the compiler records,
# so that one tree built in any folder gives the same binaries.
# DEB_BUILD_MAINT_OPTIONS and the other DEB_* variables of the environment
# are honoured as dpkg-buildflags honours them. -DREBILL_HARDENING=OFF leaves
# all of it out; the sanitizer and fuzz builds do so of themselves, as the
# sanitizers do the checking there.
option(REBILL_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)

set(rebill_hardened ${REBILL_HARDENING})
if(REBILL_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(rebill_hardened OFF)
endif()

# The flags of one kind (CPPFLAGS, CXXFLAGS, LDFLAGS) as a list, without the
# optimisation, debugging and path-mapping ones.
function(rebill_dpkg_buildflags kind result)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
            ${REBILL_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

if(rebill_hardened)
  find_program(REBILL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT REBILL_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) gives the hardening flags and is missing: "
                        "scripts/install-deps program installs it, or configure with -DREBILL_HARDENING=OFF")
  endif()
  rebill_dpkg_buildflags(CPPFLAGS cppflags)
  rebill_dpkg_buildflags(CXXFLAGS cxxflags)
  rebill_dpkg_buildflags(LDFLAGS ldflags)
  foreach(flag IN LISTS cppflags cxxflags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>")
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
  add_link_options(${ldflags})
  # GCC tries the last map first: the build folder, often inside the tree,
  # before the tree.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
