# `cpack -G DEB` in the build folder: a Debian package of what the install rules put under /usr.
# Its dependencies are the shared libraries the programs link, found by dpkg-shlibdeps (Debian
# package dpkg-dev), and the SDL library the live back end loads when it starts (which
# dpkg-shlibdeps cannot see): Debian's package of KYV_SDL_SONAME, of a version with every
# function it calls (SDL_GetTicks64 came with 2.0.18). ffmpeg is only recommended, for
# recording MP4 and MKV videos.
set(CPACK_PACKAGE_NAME kyv)
set(CPACK_PACKAGE_CONTACT "kyv developers <quillstar@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1994 VGA demo with tracker music, on an emulated PC")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A fixed show of VGA mode-13h effects while tracker music plays through
an emulated GF1 wavetable card, rebuilt to run on an emulated PC of its
own: live in an SDL2 window with sound, or headless into video, WAV and
frame files. Also modplay, the same player and card for MOD, S3M and XM
modules.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(KYV_SDL_PACKAGE "libsdl2-2.0-0 (>= 2.0.18)" CACHE STRING
    "The Debian package (and version) of the SDL library the live back end loads")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KYV_SDL_PACKAGE}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
