# Install rules and the Debian package: the programs, their manual pages (compressed, one an
# alias of the other), the copyright file and the changelog.
include(GNUInstallDirs)

# Who answers for the package: the Maintainer field and the changelog take it from here.
set(LANTERNOX_MAINTAINER "The Lanternox authors <maintainers@lanternox.dev>"
    CACHE STRING "Package maintainer, as Name <address>")

set(lanternox_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/lanternox)
set(lanternox_man_dir ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${lanternox_man_dir})

# gzip -n: no name or time stamp inside, so the same sources give the same package.
function(lanternox_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND gzip -9 -n -c ${source} > ${target}
    DEPENDS ${source} VERBATIM)
endfunction()

set(LANTERNOX_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/docs/lanternox.1 ${lanternox_man_dir}/lanternox-w64.1 @ONLY)
lanternox_gzip(${lanternox_man_dir}/lanternox-w64.1 ${lanternox_man_dir}/lanternox-w64.1.gz)

# The copyright file in Debian's machine-readable format, its licence text from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE lanternox_license_lines)
set(lanternox_license_text "")
set(lanternox_in_body FALSE)
foreach(line IN LISTS lanternox_license_lines)
  if(line MATCHES "^Redistribution")
    set(lanternox_in_body TRUE)
  endif()
  if(lanternox_in_body)
    if(line STREQUAL "")
      string(APPEND lanternox_license_text " .\n")
    else()
      string(APPEND lanternox_license_text " ${line}\n")
    endif()
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: lanternox\n"
  "Upstream-Contact: ${LANTERNOX_MAINTAINER}\n\n"
  "Files: *\n"
  "Copyright: 2026 The Lanternox authors\n"
  "License: BSD-2-Clause\n"
  "${lanternox_license_text}")

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
lanternox_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)

add_custom_target(lanternox_docs ALL
  DEPENDS ${lanternox_man_dir}/lanternox-w64.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)

install(TARGETS ${lanternox_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${lanternox_man_dir}/lanternox-w64.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT programs)
# lanternox-simd's page is a link to the same page, which `man` and `man -l` both follow.
install(CODE "
  set(man1 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  file(CREATE_LINK lanternox-w64.1.gz \"\${man1}/lanternox-simd.1.gz\" SYMBOLIC)
  message(STATUS \"Installing: \${man1}/lanternox-simd.1.gz -> lanternox-w64.1.gz\")"
  COMPONENT programs)
# Each package carries its own copyright file and changelog, as Debian asks; the shared
# library's package exists only where the shared library is built.
set(lanternox_packages "programs=lanternox" "development=liblanternox-dev")
if(BUILD_SHARED_LIBS)
  list(APPEND lanternox_packages "runtime=liblanternox${LANTERNOX_ABI_VERSION}")
endif()
foreach(entry IN LISTS lanternox_packages)
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 component)
  list(GET parts 1 package)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lanternox)
# One package per component, as Debian splits a library: the programs, the shared library,
# and the -dev package with the header, the static archives and the package files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs)
if(BUILD_SHARED_LIBS)
  list(APPEND CPACK_COMPONENTS_ALL runtime development)
endif()
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME lanternox)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liblanternox${LANTERNOX_ABI_VERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liblanternox-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "liblanternox${LANTERNOX_ABI_VERSION} (= ${PROJECT_VERSION})")
# The shared library's shlibs and symbols files are the project's own (packaging/symbols lists
# every exported function with the version that brought it, as dpkg-gensymbols writes it;
# tests/library_install_test.sh holds it against the library). ldconfig runs from a trigger,
# as Debian asks, and the package has no maintainer scripts: the ones CPack adds to call
# ldconfig are dropped after the build (packaging/DropLdconfigScripts.cmake).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers
    ${PROJECT_SOURCE_DIR}/packaging/shlibs ${PROJECT_SOURCE_DIR}/packaging/symbols)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/DropLdconfigScripts.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "branch-free LZSS decoder and encoder (shared library)
The Lanternox codec as a C library: a decoder that handles every token
with one branch-free step and a fixed 16-byte copy, and the encoder that
writes its streams.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "branch-free LZSS decoder and encoder (development files)
The header, static libraries and CMake and pkg-config files of the
Lanternox codec, a branch-free LZSS decoder and its encoder.")
set(CPACK_PACKAGE_VENDOR "The Lanternox authors")
set(CPACK_PACKAGE_CONTACT ${LANTERNOX_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LANTERNOX_MAINTAINER})
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "branch-free LZSS file compressor
Lanternox compresses one file into one file, or restores it. Its decoder
handles every token with one branch-free step and a fixed 16-byte copy, and
the program measures its own speed against memcpy. Two programs:
lanternox-w64 and lanternox-simd.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
