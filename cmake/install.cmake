# What `cmake --install` puts under the prefix: the two programs, the show's generated files,
# the man pages, the README, and a desktop entry with its icon for the live show.
include(GNUInstallDirs)

install(TARGETS kyv modplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# kyv looks for these in ../share/kyv relative to its own folder.
install(FILES ${KYV_ASSET_DIR}/kyv.001 ${KYV_ASSET_DIR}/kyv.002 DESTINATION ${CMAKE_INSTALL_DATADIR}/kyv)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/kyv.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon is the first title picture's star, cut from a 640x480 frame of the show:
#   kyv --headless --frames f --frame-range 2400-2400
#   convert f/frame-002400.png -crop 390x390+125+15 +repage -resize 128x128 -strip kyv.png
install(FILES assets/icon/kyv.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)

# The Debian package's copyright file (machine-readable: the licences of kyv and of what is
# built into it) and its changelog, compressed as Debian has it. The changelog's newest entry
# must be this version.
set(_changelog ${PROJECT_SOURCE_DIR}/docs/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
file(STRINGS ${_changelog} _newest LIMIT_COUNT 1)
string(REGEX REPLACE "^kyv \\(([^)]*)\\) .*" "\\1" _newest_version "${_newest}")
if(NOT _newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "docs/debian/changelog starts with \"${_newest}\": its newest entry must be "
                      "kyv (${PROJECT_VERSION}), the project's version")
endif()
find_program(GZIP gzip REQUIRED)
set(KYV_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${KYV_CHANGELOG}
  COMMAND ${GZIP} -9n --stdout ${_changelog} > ${KYV_CHANGELOG}
  DEPENDS ${_changelog}
  COMMENT "Compressing the changelog")
add_custom_target(changelog ALL DEPENDS ${KYV_CHANGELOG})
install(FILES docs/debian/copyright ${KYV_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages: each program's --help (its options, so the page follows the program) and
# --version (the copyright and licence lines) with a hand-written description from
# docs/man/NAME.h2m. Every build makes them, so help2man is needed to build at all. They are
# installed compressed, as Debian has them.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN OR NOT EXISTS "${HELP2MAN}")
  set(_named "")
  if(HELP2MAN)
    set(_named " (HELP2MAN names ${HELP2MAN}, which does not exist)")
  endif()
  message(FATAL_ERROR "help2man not found${_named}: every build makes the man pages of kyv and modplay "
                      "with it. Install the Debian package help2man.")
endif()
set(KYV_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${KYV_MAN_DIR})
set(_pages)
set(_compressed)
foreach(program kyv modplay)
  set(_include ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m)
  add_custom_command(
    OUTPUT ${KYV_MAN_DIR}/${program}.1
    COMMAND ${HELP2MAN} --no-info --include=${_include} --output=${KYV_MAN_DIR}/${program}.1 $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nkf ${KYV_MAN_DIR}/${program}.1
    BYPRODUCTS ${KYV_MAN_DIR}/${program}.1.gz
    DEPENDS ${program} ${_include}
    COMMENT "Writing the man page ${program}.1"
    VERBATIM)
  list(APPEND _pages ${KYV_MAN_DIR}/${program}.1)
  list(APPEND _compressed ${KYV_MAN_DIR}/${program}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_pages})
install(FILES ${_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
