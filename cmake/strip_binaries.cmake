# CPack pre-build script: every ELF file of the package is stripped as
# Debian's dh_strip strips a program: no symbols or debugging information,
# and without the .comment and .note sections (the compiler's name and
# version, of no use at run time). The build tree keeps its binaries whole.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(stripped 0)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${CPACK_REBILL_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${file}")
  endif()
  math(EXPR stripped "${stripped} + 1")
endforeach()
if(stripped EQUAL 0)
  message(FATAL_ERROR "no binary found under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
