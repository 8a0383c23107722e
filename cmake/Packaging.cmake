# The Debian package of the native tools (cpack -G DEB in the release build;
# scripts/package.sh builds what it needs and runs it): what cmake --install
# puts under /usr, with the documents Debian asks for added by
# DebianDocs.cmake. The Windows launcher comes from the win32 preset's build,
# which must have run first.
#
# CPack (like make install) takes what is built; it does not build every
# target first, so scripts/package.sh builds only the installed ones.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sepack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The selaunch authors")
set(CPACK_PACKAGE_CONTACT "The selaunch authors <selaunch-authors@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build, inspect and test self-extracting Windows installers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
# Only the installed tree: no leftovers of earlier installs in the build.
set(CPACK_SET_DESTDIR OFF)

# A package of an upstream version, revision 1: the file is
# sepack_<version>-1_amd64.deb, its changelog changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The libraries the programs link, with the versions their symbols need,
# as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "osslsigncode, wine")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "An SE file is one Windows program that is at the same time an installer's
package: a small launcher, the packed files behind it and a short trailer.
Started, it asks a Yes/No question, expands the files into a fresh work
folder, runs the packaged setup.exe there, waits for it and removes the
folder again.
.
sepack builds such files from a launcher and a list of files (LZH-packed,
with a CRC-32 of every entry), lists and tests them without running
anything, and unpacks them. The package holds the Windows launcher
selaunch.exe and a native one for packages that run on this system.")

# Read by DebianDocs.cmake, which CPack runs on the staged tree.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake)
set(CPACK_SE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SE_RELEASE_DATE ${SE_RELEASE_DATE})

include(CPack)
