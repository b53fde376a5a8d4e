# CPack pre-build script: a Debian package carries its manual pages and its
# changelog compressed (gzip -9n, no name or time stamp inside, so the
# package is the same from build to build); the plain install keeps them as
# they are.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
if(NOT pages)
  message(FATAL_ERROR "no manual page found under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
if(NOT changelogs)
  message(FATAL_ERROR "no changelog found under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(document IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${document}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${document}")
  endif()
endforeach()
