# The Debian package: `cpack -G DEB` in a build directory (scripts/build-deb.sh does it all)
# makes quillbox_VERSION_ARCH.deb from the install rules: the program, its menu entry and
# icons (app/CMakeLists.txt), and here the AppStream description, the manual page and the
# package's copyright and changelog. The same rules serve `cmake --install`.
if(WIN32)
  return()
endif()

install(FILES ${CMAKE_SOURCE_DIR}/app/org.quillbox.quillbox.metainfo.xml DESTINATION share/metainfo)
# Manual pages and the changelog are installed compressed, as Debian's policy has them;
# gzip -n keeps the package reproducible (no name or time stamp in the header).
install(CODE "
  foreach(pair \"app/quillbox.6;share/man/man6/quillbox.6.gz\"
               \"packaging/changelog;share/doc/quillbox/changelog.gz\")
    list(GET pair 0 source)
    list(GET pair 1 target)
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${target}\")
    get_filename_component(dir \"\${target}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${target}\")
    execute_process(COMMAND gzip -9n -c \"${CMAKE_SOURCE_DIR}/\${source}\"
                    OUTPUT_FILE \"\${target}\" RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR \"gzip of \${source} failed\")
    endif()
  endforeach()")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/quillbox)

set(CPACK_PACKAGE_NAME quillbox)
set(CPACK_PACKAGE_VENDOR "The Quillbox developers")
set(CPACK_PACKAGE_CONTACT "The Quillbox developers <quillbox@users.noreply.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music disk of 29 tracker tunes")
set(CPACK_PACKAGE_DESCRIPTION "Quillbox is a music disk: one small program that carries 29 original
tracker-module tunes (Impulse Tracker, FastTracker 2 and ProTracker) and plays
them in a skinned window with a clickable tune list and five transport buttons.
Started with /extract it writes the tunes to files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
