# Install-time script: installs the manual page (REBILL_MANUAL, the build's
# copy) with the folders it names for the print helper and the examples
# made those of the install prefix it goes under (make install's
# /usr/local, PREFIX=..., cmake --install --prefix, the package's /usr):
# REBILL_LIBEXECDIR, REBILL_DOCDIR and REBILL_MANDIR are GNUInstallDirs'
# folders, relative to CMAKE_INSTALL_PREFIX unless absolute. DESTDIR is
# honoured by file(INSTALL).
foreach(kind LIBEXECDIR DOCDIR MANDIR)
  if(IS_ABSOLUTE "${REBILL_${kind}}")
    set(folder_${kind} "${REBILL_${kind}}")
  else()
    set(folder_${kind} "${CMAKE_INSTALL_PREFIX}/${REBILL_${kind}}")
  endif()
  # As the manual's text writes it: a hyphen is "\-" there.
  string(REPLACE "-" "\\-" shown_${kind} "${folder_${kind}}")
endforeach()
file(READ "${REBILL_MANUAL}" manual)
string(REPLACE "/usr/libexec/rebill/" "${shown_LIBEXECDIR}/rebill/" manual "${manual}")
string(REPLACE "/usr/share/doc/rebill/" "${shown_DOCDIR}/" manual "${manual}")
get_filename_component(staged "${REBILL_MANUAL}" DIRECTORY)
set(staged "${staged}/installed/rebill.1")
file(WRITE "${staged}" "${manual}")
file(INSTALL DESTINATION "${folder_MANDIR}/man1" TYPE FILE FILES "${staged}")
