# Read by cpack for each package it builds.  Debian ships programs and
# libraries stripped (their debugging information goes into separate
# packages), so the DEB holds what `cmake --install --strip` installs; the
# TGZ holds what `cmake --install` installs.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_STRIP_FILES ON)
endif()
