# Installation and the Debian package of the native tools. The version is the one the
# deliverables carry: the macros of res/version.h.
file(STRINGS ${CMAKE_SOURCE_DIR}/res/version.h nerio_version_lines
  REGEX "^#define NERIO_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
foreach(part MAJOR MINOR PATCH)
  if(NOT nerio_version_lines MATCHES "NERIO_VERSION_${part} +([0-9]+)")
    message(FATAL_ERROR "res/version.h: no NERIO_VERSION_${part}")
  endif()
  set(NERIO_VERSION_${part} ${CMAKE_MATCH_1})
endforeach()
set(NERIO_VERSION ${NERIO_VERSION_MAJOR}.${NERIO_VERSION_MINOR}.${NERIO_VERSION_PATCH})
# The package's changelog must have an entry for the version it ships.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog nerio_changelog_top LIMIT_COUNT 1)
if(NOT nerio_changelog_top MATCHES "^nerio \\(${NERIO_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with '${nerio_changelog_top}', "
    "not with an entry for nerio ${NERIO_VERSION}")
endif()

if(WIN32)
  return()
endif()

include(GNUInstallDirs)
set(NERIO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/nerio)

# Man pages and the changelog go in gzipped, as Debian wants them; -n keeps the archive
# free of a time stamp, so two builds give the same package.
set(nerio_gz_files)
function(nerio_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(nerio_gz_files ${nerio_gz_files} ${output} PARENT_SCOPE)
endfunction()
set(nerio_man_dir ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${nerio_man_dir})
foreach(tool nerio nerio-pack fxsim)
  nerio_gzip(${CMAKE_SOURCE_DIR}/docs/man/${tool}.1 ${nerio_man_dir}/${tool}.1.gz)
endforeach()
nerio_gzip(${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${nerio_man_dir}/changelog.gz)

# What an installation needs; the release tree builds this target only, not the tests.
add_custom_target(nerio_release ALL DEPENDS ${nerio_gz_files})
add_dependencies(nerio_release nerio nerio-pack fxsim)
# install and cpack must not build the whole tree (tests, benches) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS nerio nerio-pack fxsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${nerio_man_dir}/nerio.1.gz ${nerio_man_dir}/nerio-pack.1.gz
  ${nerio_man_dir}/fxsim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(tool nerio nerio-pack fxsim)
  install(FILES ${CMAKE_SOURCE_DIR}/scripts/bash-completion/nerio
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${tool})
endforeach()
install(FILES docs/operator.md docs/engineer.md docs/nerio.md docs/fxsim.md docs/serial.md
  cmake/debian/copyright ${nerio_man_dir}/changelog.gz DESTINATION ${NERIO_DOC_DIR})
install(DIRECTORY docs/img DESTINATION ${NERIO_DOC_DIR})

# make deb: cpack in the release tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nerio)
set(CPACK_PACKAGE_VERSION ${NERIO_VERSION})
set(CPACK_PACKAGE_VENDOR "Nerio")
set(CPACK_PACKAGE_CONTACT "Nerio maintainers <maintainers@users.noreply.c-seed-f49ae4fe.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "PLC program downloader for FX1S, FX1N and FX2N compatible PLCs")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/cmake/debian/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/out/release)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
