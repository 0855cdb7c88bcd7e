# The Debian package, weft_<version>-<revision>_<arch>.deb, made by CPack
# from everything the install rules install under /usr: every program, every
# man page and every document, whichever rules put them there.  `make deb`
# runs it on a Release build of its own.  debian_files.cmake then finishes the
# staged tree as Debian wants it: programs stripped, man pages compressed, the
# changelogs and the copyright file in the document directory, and lintian's
# overrides in place.

# The maintainers' address is the one the project's commits carry.
set(WEFT_MAINTAINER "WEFT maintainers <maintainers@users.noreply.c-seed-06e0319b.example>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME weft)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${WEFT_PACKAGE_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${WEFT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${WEFT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those dpkg-shlibdeps finds in the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "reorganise a captured forum message file by conversation thread")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description)
# The staged tree's directories are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What debian_files.cmake needs to know; CPack passes on CPACK_ variables only.
set(CPACK_WEFT_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_WEFT_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_WEFT_DEB_VERSION ${PROJECT_VERSION}-${WEFT_PACKAGE_REVISION})
set(CPACK_WEFT_MAINTAINER ${WEFT_MAINTAINER})
set(CPACK_WEFT_DOCDIR share/doc/weft)
set(CPACK_WEFT_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake)

include(CPack)
