# The manual page as installed: doc/rebill.1 with the address it names for
# reporting problems (the default Maintainer's) replaced by the address of
# REBILL_MAINTAINER, written to BUILD/doc/rebill.1 (only when it changes).
# A change to doc/rebill.1 configures the build again.
set(rebill_manual_address "rebill@example.org")
if(REBILL_MAINTAINER MATCHES "<([^<>]+)>")
  set(rebill_maintainer_address "${CMAKE_MATCH_1}")
else()
  set(rebill_maintainer_address "${REBILL_MAINTAINER}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/rebill.1)
file(READ ${PROJECT_SOURCE_DIR}/doc/rebill.1 rebill_manual)
string(REPLACE "${rebill_manual_address}" "${rebill_maintainer_address}" rebill_manual "${rebill_manual}")
set(installed_manual ${PROJECT_BINARY_DIR}/doc/rebill.1)
set(previous_manual "")
if(EXISTS ${installed_manual})
  file(READ ${installed_manual} previous_manual)
endif()
if(NOT previous_manual STREQUAL rebill_manual)
  file(WRITE ${installed_manual} "${rebill_manual}")
endif()
