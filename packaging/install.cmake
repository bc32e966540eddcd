# What `cmake --install` puts beside the txmake binary, and the Debian
# package built from it with `cpack -G DEB`.

set(TXMAKE_DATADIR ${CMAKE_INSTALL_DATADIR}/txmake)
# The toolchains hold programs built for this machine (the host toolchain's),
# so they lie below lib/, as a package's private programs do.
set(TXMAKE_TOOLCHAINDIR lib/txmake/toolchain)

# Every toolchain folder, and their shared helpers in common/, keeps its shape
# under lib/txmake/toolchain/, so the wrappers find ../common/ there just as
# in the source tree; a toolchain folder added later is installed as well.
install(DIRECTORY toolchain/ DESTINATION ${TXMAKE_TOOLCHAINDIR} USE_SOURCE_PERMISSIONS
  PATTERN "*.c" EXCLUDE)
# The host toolchain's programs are built (toolchain/host of the build folder).
if(MUSL_GCC)
  install(PROGRAMS ${TXTOOL_PROGRAMS} DESTINATION ${TXMAKE_TOOLCHAINDIR}/host)
else()
  install(TARGETS ${TXTOOL_PROGRAMS} RUNTIME DESTINATION ${TXMAKE_TOOLCHAINDIR}/host)
endif()
# They are linked statically on purpose: a compile costs one exec of the
# wrapper, without loading shared libraries.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME txmake)

# The example projects, each file named: an example built in place holds its
# program (stats, hello.prg), objects, logs and, after -k, assembler files
# that a pattern cannot tell from the sources. run.sh, which drives the
# source tree's toolchain, stays out. A file added to an example is added here
# (tests/install_test.sh checks that the two agree).
set(TXMAKE_EXAMPLE_FILES
  hello/hello.mak
  hello/src/greet.c
  hello/src/greet.h
  hello/src/main.c
  hello/src/twice.s
  native/native.mak
  native/include/native.h
  native/src/main.c
  native/src/stats.c
  native/src/sum_pair.s
  native/src/table.c)
foreach(file IN LISTS TXMAKE_EXAMPLE_FILES)
  get_filename_component(folder ${file} DIRECTORY)
  install(FILES examples/${file} DESTINATION ${TXMAKE_DATADIR}/examples/${folder})
endforeach()

# txmake-toolchain finds the toolchains relative to its own folder, so a
# prefix moved as a whole keeps working.
file(RELATIVE_PATH TOOLCHAIN_DIR_FROM_BIN
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${TXMAKE_TOOLCHAINDIR})
configure_file(packaging/txmake-toolchain.in txmake-toolchain @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/txmake-toolchain DESTINATION ${CMAKE_INSTALL_BINDIR})

# The bash completion, where bash-completion looks for it by the command's
# name (below each folder of XDG_DATA_DIRS).
install(FILES packaging/txmake.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME txmake)

# Manual pages, compressed as man-db and Debian expect.
find_program(GZIP_PROGRAM gzip)
set(TXMAKE_MAN_PAGES txmake.1 packaging/txmake-toolchain.1)
foreach(page IN LISTS TXMAKE_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  if(GZIP_PROGRAM)
    add_custom_command(OUTPUT ${name}.gz
      COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/${page} > ${name}.gz
      DEPENDS ${page} VERBATIM)
    list(APPEND TXMAKE_MAN_GZ ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(GZIP_PROGRAM)
  add_custom_target(man_pages ALL DEPENDS ${TXMAKE_MAN_GZ})
endif()

# The Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME txmake)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "txmake maintainers <txmake@example.org>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build driver for the txcc, txasm and txlink cross toolchain")
set(CPACK_PACKAGE_DESCRIPTION
"txmake builds a cross-development project described in a small makefile
of bracketed blocks: it compiles and assembles every source whose object is
out of date, links the objects and libraries into the output file, and
deletes the compiler's intermediate assembler files at the end of the run.
It judges each tool run by its exit status and keeps no state between runs.

The package also holds two toolchains for it to drive, one over cc65 for
the 6502 simulator and one over the system's C compiler, which
txmake-toolchain puts on PATH, and an example project for each.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cc65)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS distcc)
# Folders in the package are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The changelog and copyright files of /usr/share/doc/txmake.
configure_file(packaging/changelog.in changelog.Debian @ONLY)
configure_file(packaging/debian_files.cmake.in debian_files.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/debian_files.cmake)
include(CPack)
