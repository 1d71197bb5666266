# Installs quorvel with its manual page and copyright notice, and builds the
# Debian package with CPack (cd build && cpack -G DEB).
include(GNUInstallDirs)

set(QUORVEL_MAINTAINER "quorvel developers <quorvel@example.org>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")

# Debian policy wants installed directories 0755 whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

find_program(QUORVEL_GZIP gzip)
if(NOT QUORVEL_GZIP)
  message(FATAL_ERROR "gzip is needed to compress the manual page")
endif()

# Debian installs manual pages compressed with gzip -9n: no name and no time
# stamp in the header, so the same page always gives the same bytes.
set(QUORVEL_MAN_SOURCE ${PROJECT_SOURCE_DIR}/man/quorvel.1)
set(QUORVEL_MAN_COPY ${PROJECT_BINARY_DIR}/man/quorvel.1)
set(QUORVEL_MAN_GZ ${QUORVEL_MAN_COPY}.gz)
add_custom_command(
  OUTPUT ${QUORVEL_MAN_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${CMAKE_COMMAND} -E copy ${QUORVEL_MAN_SOURCE} ${QUORVEL_MAN_COPY}
  COMMAND ${QUORVEL_GZIP} -9nf ${QUORVEL_MAN_COPY}
  DEPENDS ${QUORVEL_MAN_SOURCE}
  COMMENT "Compressing the manual page"
  VERBATIM)

# A package with a documentation directory must carry a changelog, compressed
# the same way.
set(QUORVEL_CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog)
set(QUORVEL_CHANGELOG_GZ ${QUORVEL_CHANGELOG}.gz)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${QUORVEL_CHANGELOG} @ONLY)
add_custom_command(
  OUTPUT ${QUORVEL_CHANGELOG_GZ}
  COMMAND ${QUORVEL_GZIP} -9nkf ${QUORVEL_CHANGELOG}
  DEPENDS ${QUORVEL_CHANGELOG}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(quorvel_docs ALL DEPENDS ${QUORVEL_MAN_GZ} ${QUORVEL_CHANGELOG_GZ})

# Full RELRO: the dynamic linker resolves every symbol at start and then
# makes the global offset table read-only.
target_link_options(quorvel PRIVATE "LINKER:-z,relro,-z,now")

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, cmake --install --strip) also drops the compiler
# notes that plain strip keeps, as Debian's own packaging does.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvel\"
                      RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"Cannot remove the .comment and .note sections from quorvel\")
      endif()
    endif()")
endif()
install(FILES ${QUORVEL_CHANGELOG_GZ} ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${QUORVEL_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(QUORVEL_TESTS)
  add_test(NAME install
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/samples/sample.iso)
  set_tests_properties(install PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The quorvel developers")
set(CPACK_PACKAGE_CONTACT ${QUORVEL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, inspect and extract ISO 9660 images")
set(CPACK_PACKAGE_DESCRIPTION
    "quorvel reads CD-ROM and DVD images: ISO 9660 with Rock Ridge and Joliet
names, El Torito boot images, UDF, and files compressed with zisofs. It
reads an image from a file or from standard input, a pipe included, in one
forward pass, and prints its volume descriptors, its path table, a listing
of every directory or of every path, or one JSON document of everything it
read; it writes out the boot catalog and boot images, and extracts every
file into a directory tree with its real name and attributes. It copies
file data in bounded pieces on several threads, refuses every name that
would leave the output directory, and treats broken and hostile images as
errors with a clear message.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcrypto is loaded at run time, so dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUORVEL_LIBCRYPTO_PACKAGE}")

include(CPack)
