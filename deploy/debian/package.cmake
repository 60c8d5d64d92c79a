# The setup command and the templates it renders, installed with the program
# (nothing it needs is under doc/), the docs, and `make deb`: the same under
# /usr as a Debian package, with what only a package puts in place (the
# units, the conffiles, the tmpfiles snippet and the maintainer scripts).
install(PROGRAMS deploy/setup-layout DESTINATION ${CMAKE_INSTALL_SBINDIR} RENAME wicker-setup)
install(DIRECTORY deploy/ DESTINATION ${CMAKE_INSTALL_DATADIR}/wicker/deploy
        PATTERN debian EXCLUDE PATTERN setup-layout EXCLUDE PATTERN *.md EXCLUDE)
install(FILES README.md deploy/CONNECTION.md deploy/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES deploy/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.deploy.md)
# Debian wants the changelog and manual pages compressed, without a time stamp.
foreach(f changelog wicker-setup.8 wicker-connection.1)
  add_custom_command(OUTPUT ${f}.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/deploy/debian/${f} > ${f}.gz
    DEPENDS deploy/debian/${f})
endforeach()
add_custom_target(compressed ALL DEPENDS changelog.gz wicker-setup.8.gz wicker-connection.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/wicker-setup.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_BINARY_DIR}/wicker-connection.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Only in the package (component deb, which `cmake --install` leaves out):
# the units where Debian's packages put theirs, and the configurations at
# the paths they name, as conffiles; wicker-setup uses them as they are.
set(WICKER_CONFFILES lighttpd/lighttpd.conf apache/wicker.conf apache/wicker-site.conf apache/httpd.conf
    nginx/wicker.conf nginx/nginx.conf)
foreach(f ${WICKER_CONFFILES})
  get_filename_component(d ${f} DIRECTORY)
  if(d STREQUAL lighttpd)
    set(d "")
  endif()
  install(FILES deploy/${f} DESTINATION /etc/wicker/${d} COMPONENT deb EXCLUDE_FROM_ALL)
  get_filename_component(n ${f} NAME)
  string(REGEX REPLACE "/+" "/" path "/etc/wicker/${d}/${n}")
  list(APPEND conffiles ${path})
endforeach()
install(FILES deploy/logrotate.d/wicker DESTINATION /etc/logrotate.d COMPONENT deb EXCLUDE_FROM_ALL)
list(APPEND conffiles /etc/logrotate.d/wicker)
list(JOIN conffiles "\n" conffiles)
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${conffiles}\n")
install(DIRECTORY deploy/systemd/ DESTINATION /lib/systemd/system COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES deploy/tmpfiles.d/wicker.conf DESTINATION lib/tmpfiles.d COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES deploy/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME wicker COMPONENT deb EXCLUDE_FROM_ALL)

# Its version is the changelog's.
file(STRINGS deploy/debian/changelog changelog_head LIMIT_COUNT 1)
string(REGEX REPLACE "^[^(]*\\(([^)]*)\\).*" "\\1" WICKER_VERSION "${changelog_head}")
set(WICKER_MAINTAINER "wicker maintainers <maintainers@wicker.example>" CACHE STRING
    "The package's Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wicker)
set(CPACK_PACKAGE_VERSION ${WICKER_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Both components in one package; DESTDIR, so that /etc and /lib stay where
# they are.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};wicker;Unspecified;/;${CMAKE_BINARY_DIR};wicker;deb;/")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${WICKER_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lighttpd, logrotate")
# adduser for postinst; procps for logrotate's pkill. What the programs
# link with (OpenSSL, for the connection process) dpkg-shlibdeps finds;
# the connection process in Python needed python3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, procps")
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/connection/CMakeLists.txt)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles
    ${CMAKE_SOURCE_DIR}/deploy/debian/postinst ${CMAKE_SOURCE_DIR}/deploy/debian/prerm
    ${CMAKE_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live IRC logs and a command line for the browser, as a CGI program")
set(CPACK_PACKAGE_DESCRIPTION "wicker.cgi gives a browser a live, resumable event stream of an IRC
network's log and queues the lines its user types as command files for a
separate connection process. The package holds the program, its web client,
the connection process wicker-connection (one per network, as a systemd
template unit), wicker-setup, which lays out the network tree and sets up
one web server, and configurations for lighttpd, Apache and nginx with
fcgiwrap.")
set(CPACK_STRIP_FILES ON)
include(CPack)
