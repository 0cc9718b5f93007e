# The Debian package (./scripts/package runs cpack): quorvane_<version>_<arch>.deb with everything
# the install rules put under /usr. Depends are worked out from the programs' shared libraries by
# dpkg-shlibdeps; LibRaw is opened at run time only when present, so it is recommended. No
# maintainer scripts: dpkg's triggers refresh the desktop, icon, MIME and manual page caches.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "${QV_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch image converter for the desktop")
# The long description (the summary above is its first line), in lines that fit 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvane converts many pictures in one run: to another format or
their own, turned, resized, reduced in colours, made brighter or darker
and watermarked, one new file per picture or all merged into one
multi-page TIFF, DCX, PDF or PostScript document.
.
It reads BMP, JPEG, PNG, GIF, TIFF, PCX, TGA, PSD, JPEG 2000, icons,
WMF and EMF metafiles, HEIC, AVIF, WebP, JPEG XR, DDS, the portable
bitmaps and, with LibRaw, camera-raw files. The package holds the window
(quorvane) and a command-line tool over the same engine (quorvane-batch).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QV_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libraw20")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
