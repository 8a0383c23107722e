# Run by CPack on the staged tree before it builds the .deb. The programs
# lose the sections that only tell how they were built (.comment, .note),
# as dh_strip leaves them. Debian wants
# the licence as usr/share/doc/sepack/copyright (in its machine-readable
# form) rather than a LICENSE file, and a changelog.Debian.gz beside it,
# compressed with gzip -9n (no name or time stamp, so the same bytes every
# time).
file(GLOB_RECURSE se_staged_licence LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/sepack/LICENSE")
list(LENGTH se_staged_licence se_count)
if(NOT se_count EQUAL 1)
  message(FATAL_ERROR "DebianDocs: expected one staged LICENSE, found '${se_staged_licence}'")
endif()
get_filename_component(se_doc "${se_staged_licence}" DIRECTORY)

# copyright: the licence text after its copyright line, as an Expat licence
# paragraph (lines indented by one space, blank lines as " .").
file(STRINGS "${CPACK_SE_LICENSE}" se_lines)
set(se_text "")
set(se_holder "")
foreach(se_line IN LISTS se_lines)
  if(se_line MATCHES "^Copyright \\(c\\) (.*)$")
    set(se_holder "${CMAKE_MATCH_1}")
  elseif(se_holder AND NOT se_line STREQUAL "")
    string(APPEND se_text " ${se_line}\n")
  elseif(se_holder AND se_text)
    string(APPEND se_text " .\n")
  endif()
endforeach()
if(NOT se_holder)
  message(FATAL_ERROR "DebianDocs: no copyright line in ${CPACK_SE_LICENSE}")
endif()
file(WRITE "${se_doc}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: selaunch

Files: *
Copyright: ${se_holder}
License: Expat
${se_text}")
file(REMOVE "${se_staged_licence}")

# changelog.Debian.gz: one entry for this version, dated with the release.
execute_process(COMMAND date -u -R -d "${CPACK_SE_RELEASE_DATE} 00:00:00 UTC" OUTPUT_VARIABLE se_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${se_doc}/changelog.Debian"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Built from the selaunch sources with CPack.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${se_date}
")
execute_process(COMMAND gzip -9nf "${se_doc}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)

# The ELF programs, already stripped of symbols by CPack (CPACK_STRIP_FILES).
get_filename_component(se_usr "${se_doc}/../../.." ABSOLUTE)
foreach(se_program "${se_usr}/bin/sepack" "${se_usr}/lib/sepack/selaunch")
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${se_program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
