# Desktop integration, made at build time into ${PROJECT_BINARY_DIR}/desktop and installed with
# GNUInstallDirs: the logo's icons, the desktop file, the AppStream metainfo, the file-manager
# actions ("Convert with Quorvane" for KDE, Nemo and Nautilus), the manual pages, and the Debian
# copyright file and changelog. Every MIME type list comes from the format table (through
# quorvane-mime-types), so a format that gains a reader joins them by itself. Everything is named
# by the application id QV_APP_ID.
#
# Included before src/ for qv_logo_resources(); qv_desktop_files() runs after src/.

set(QV_DESKTOP_SOURCE ${PROJECT_SOURCE_DIR}/desktop)
set(QV_DESKTOP_BINARY ${PROJECT_BINARY_DIR}/desktop)
set(QV_LOGO_SVG ${QV_DESKTOP_SOURCE}/quorvane.svg)
# The sizes of the hicolor icon theme that the logo is rendered at.
set(QV_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# qv_logo_resources(target): renders the logo at every icon size and builds the PNGs into `target`
# as the resources ":/logo/<size>.png"; the same files are installed as the hicolor icons.
function(qv_logo_resources target)
  find_program(QV_RSVG_CONVERT rsvg-convert)
  if(NOT QV_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert (Debian librsvg2-bin) renders the icons: run scripts/deps.sh")
  endif()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/logo)
  set(pngs)
  foreach(size ${QV_ICON_SIZES})
    add_custom_command(OUTPUT ${folder}/${size}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${QV_RSVG_CONVERT} -w ${size} -h ${size} -o ${folder}/${size}.png ${QV_LOGO_SVG}
      DEPENDS ${QV_LOGO_SVG}
      COMMENT "Rendering the logo at ${size} pixels" VERBATIM)
    list(APPEND pngs ${folder}/${size}.png)
  endforeach()
  qt_add_resources(${target} qv_logo PREFIX /logo BASE ${folder} FILES ${pngs})
  set_property(GLOBAL PROPERTY QV_LOGO_FOLDER ${folder})
endfunction()

# The files made from a template in desktop/: the application id, the version, the release date,
# the licence, the home page and the MIME types go in.
function(qv_desktop_template template output)
  add_custom_command(OUTPUT ${QV_DESKTOP_BINARY}/${output}
    COMMAND ${CMAKE_COMMAND} -DIN=${QV_DESKTOP_SOURCE}/${template}
            -DOUT=${QV_DESKTOP_BINARY}/${output} -DMIME_LIST=${QV_DESKTOP_BINARY}/mime-types.list
            -DVARS=${QV_DESKTOP_BINARY}/variables.cmake
            -P ${PROJECT_SOURCE_DIR}/cmake/DesktopFile.cmake
    DEPENDS ${QV_DESKTOP_SOURCE}/${template} ${QV_DESKTOP_BINARY}/mime-types.list
            ${QV_DESKTOP_BINARY}/variables.cmake ${PROJECT_SOURCE_DIR}/cmake/DesktopFile.cmake
    COMMENT "Making ${output}" VERBATIM)
endfunction()

# A file compressed as Debian wants it (gzip -9, no name or time stamp).
function(qv_gzip source output)
  add_custom_command(OUTPUT ${QV_DESKTOP_BINARY}/${output}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${source} ${QV_DESKTOP_BINARY}/${output}
    DEPENDS ${source} VERBATIM)
endfunction()

# The day of the week of a date (YYYY-MM-DD) in the form of a Debian changelog: "Sun, 13 Dec 2026".
function(qv_changelog_date date out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" ok "${date}")
  if(NOT ok)
    message(FATAL_ERROR "QV_RELEASE_DATE must read YYYY-MM-DD, not '${date}'")
  endif()
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "1${CMAKE_MATCH_2} - 100")
  math(EXPR d "1${CMAKE_MATCH_3} - 100")
  # Zeller's congruence (0 is Saturday); January and February count as months 13 and 14.
  set(zy ${y})
  set(zm ${m})
  if(m LESS 3)
    math(EXPR zm "${m} + 12")
    math(EXPR zy "${y} - 1")
  endif()
  math(EXPR h "(${d} + (13 * (${zm} + 1)) / 5 + ${zy} % 100 + (${zy} % 100) / 4 + (${zy} / 100) / 4 + 5 * (${zy} / 100)) % 7")
  set(days Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${h} day)
  math(EXPR mi "${m} - 1")
  list(GET months ${mi} month)
  set(${out} "${day}, ${d} ${month} ${y}" PARENT_SCOPE)
endfunction()

function(qv_desktop_files)
  if(NOT TARGET quorvane)
    return()  # no window without Qt Widgets, and nothing to integrate
  endif()
  qv_changelog_date(${QV_RELEASE_DATE} QV_CHANGELOG_DATE)
  file(MAKE_DIRECTORY ${QV_DESKTOP_BINARY})
  file(CONFIGURE OUTPUT ${QV_DESKTOP_BINARY}/variables.cmake CONTENT [[
set(QV_APP_ID "@QV_APP_ID@")
set(PROJECT_VERSION "@PROJECT_VERSION@")
set(QV_RELEASE_DATE "@QV_RELEASE_DATE@")
set(QV_CHANGELOG_DATE "@QV_CHANGELOG_DATE@")
set(QV_LICENSE "@QV_LICENSE@")
set(QV_HOMEPAGE "@QV_HOMEPAGE@")
set(QV_MAINTAINER "@QV_MAINTAINER@")
]] @ONLY)

  # The tool runs under the sanitizers in a sanitizer build; Qt's own caches are not leaks.
  add_custom_command(OUTPUT ${QV_DESKTOP_BINARY}/mime-types.list
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:quorvane-mime-types> ${QV_DESKTOP_BINARY}/mime-types.list
    DEPENDS quorvane-mime-types
    COMMENT "Listing the MIME types of the readable formats" VERBATIM)
  qv_desktop_template(quorvane.desktop.in ${QV_APP_ID}.desktop)
  qv_desktop_template(quorvane.metainfo.xml.in ${QV_APP_ID}.metainfo.xml)
  qv_desktop_template(servicemenu.desktop.in ${QV_APP_ID}.convert.desktop)
  qv_desktop_template(quorvane.nemo_action.in quorvane.nemo_action)
  qv_desktop_template(nautilus-quorvane.py.in quorvane-convert.py)
  qv_desktop_template(changelog.in changelog)
  qv_gzip(${QV_DESKTOP_BINARY}/changelog changelog.gz)
  qv_gzip(${PROJECT_SOURCE_DIR}/docs/quorvane.1 quorvane.1.gz)
  qv_gzip(${PROJECT_SOURCE_DIR}/docs/quorvane-batch.1 quorvane-batch.1.gz)
  set(made ${QV_APP_ID}.desktop ${QV_APP_ID}.metainfo.xml ${QV_APP_ID}.convert.desktop
      quorvane.nemo_action quorvane-convert.py changelog.gz quorvane.1.gz quorvane-batch.1.gz)
  list(TRANSFORM made PREPEND ${QV_DESKTOP_BINARY}/)
  add_custom_target(qv_desktop ALL DEPENDS ${made})

  set(data ${CMAKE_INSTALL_DATADIR})
  install(FILES ${QV_DESKTOP_BINARY}/${QV_APP_ID}.desktop DESTINATION ${data}/applications)
  install(FILES ${QV_DESKTOP_BINARY}/${QV_APP_ID}.metainfo.xml DESTINATION ${data}/metainfo)
  install(FILES ${QV_LOGO_SVG} DESTINATION ${data}/icons/hicolor/scalable/apps
          RENAME ${QV_APP_ID}.svg)
  get_property(logo GLOBAL PROPERTY QV_LOGO_FOLDER)
  foreach(size ${QV_ICON_SIZES})
    install(FILES ${logo}/${size}.png DESTINATION ${data}/icons/hicolor/${size}x${size}/apps
            RENAME ${QV_APP_ID}.png)
  endforeach()
  install(FILES ${QV_DESKTOP_BINARY}/${QV_APP_ID}.convert.desktop
          DESTINATION ${data}/kio/servicemenus)
  install(FILES ${QV_DESKTOP_BINARY}/quorvane.nemo_action DESTINATION ${data}/nemo/actions)
  install(FILES ${QV_DESKTOP_BINARY}/quorvane-convert.py
          DESTINATION ${data}/nautilus-python/extensions)
  install(FILES ${QV_DESKTOP_BINARY}/quorvane.1.gz ${QV_DESKTOP_BINARY}/quorvane-batch.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QV_DESKTOP_SOURCE}/copyright ${QV_DESKTOP_BINARY}/changelog.gz
          DESTINATION ${data}/doc/quorvane)
endfunction()
