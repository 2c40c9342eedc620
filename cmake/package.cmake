# The Debian package: `cpack -G DEB` in the build folder. Its dependencies
# come from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
# No project mailing address exists yet; whoever builds a package to publish
# sets the real one.
set(QUILLON_PACKAGE_MAINTAINER "The Quillon developers <quillon-devel@example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo adjustment with a live preview, and a batch tool")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillon opens a picture, tunes it with sliders while a small preview follows every\n\
move, applies the chosen chain of adjustments (brightness, contrast, saturation,\n\
sharpening, blur, colour temperature, tint, gamma, automatic enhancement and white\n\
balance) on a worker thread while the window stays usable, undoes step by step and\n\
saves. quillon-batch runs the same adjustments over many files without a window.\n\
It reads and writes BMP, JPEG, PNG, GIF, TIFF, PNM, Targa, PCX, icons, WBMP,\n\
JPEG 2000, WebP, HEIF/AVIF and JPEG XL.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/quillon/quillon")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
include(CPack)
