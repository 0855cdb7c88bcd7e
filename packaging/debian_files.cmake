# Finishes the tree CPack has staged for the Debian package, before it is
# packed (deb.cmake names this script): every program stripped, every man
# page compressed, the document directory given the changelogs and the
# copyright file, and lintian its overrides.

set(usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/${CPACK_WEFT_DOCDIR})

# gzip -n -9 leaves out the name and time of the file, so that the same
# input always gives the same bytes.
function(compress file)
  execute_process(COMMAND gzip -n -9 -f ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

set(sheet OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(folder OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Every ELF file loses its symbols and the .comment and .note sections,
# which a stripped program has no use for.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${usr}/*)
foreach(file IN LISTS files)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${CPACK_WEFT_STRIP} --remove-section=.comment
                            --remove-section=.note ${file} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip failed on ${file}")
    endif()
  endif()
endforeach()

file(GLOB pages ${usr}/share/man/man*/*)
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS pages)
  compress(${page})
endforeach()

# The program's own history is changelog.gz; the package's, with the
# package's version on its latest entry, is changelog.Debian.gz.
configure_file(${CPACK_WEFT_SOURCE_DIR}/CHANGES ${doc}/changelog COPYONLY)
configure_file(${CPACK_WEFT_PACKAGING_DIR}/changelog.Debian.in ${doc}/changelog.Debian @ONLY)
configure_file(${CPACK_WEFT_PACKAGING_DIR}/copyright ${doc}/copyright COPYONLY)
foreach(name changelog changelog.Debian copyright)
  file(CHMOD ${doc}/${name} PERMISSIONS ${sheet})
endforeach()
compress(${doc}/changelog)
compress(${doc}/changelog.Debian)

file(MAKE_DIRECTORY ${usr}/share/lintian/overrides)
file(CHMOD ${usr}/share/lintian ${usr}/share/lintian/overrides PERMISSIONS ${folder})
configure_file(${CPACK_WEFT_PACKAGING_DIR}/lintian-overrides ${usr}/share/lintian/overrides/weft
               COPYONLY)
file(CHMOD ${usr}/share/lintian/overrides/weft PERMISSIONS ${sheet})
