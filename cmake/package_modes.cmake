# CPack pre-build script, the last: every folder and file of the package
# takes the mode Debian gives it, whatever the umask of the build: folders
# and programs 0755, every other file 0644. The files were made under the
# builder's umask (a folder of umask 077 would be drwx------ and the package's
# bytes would follow the umask); a file that anyone may run stays runnable.
execute_process(COMMAND chmod -R u=rwX,go=rX "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot set the modes under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
