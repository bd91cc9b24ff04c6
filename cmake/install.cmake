# cmake --install and the Debian package. The program finds its gtk module
# and its stores helper at ../lib/tapestrel/ from its own folder, so the
# tree can sit under any prefix.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tapestrel RUNTIME DESTINATION bin)
install(TARGETS tapestrel_gtk LIBRARY DESTINATION lib/tapestrel)
install(TARGETS tapestrel_stores RUNTIME DESTINATION lib/tapestrel)

# Debian wants the man page and the changelog compressed, reproducibly. Both
# name the version of project(), put in here.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(doc doc/tapestrel.1 packaging/changelog)
  get_filename_component(name ${doc} NAME)
  configure_file(${doc}.in ${name} @ONLY)
  add_custom_command(OUTPUT ${name}.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_BINARY_DIR}/${name} > ${name}.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name} VERBATIM)
  list(APPEND TAPESTREL_GZIPPED ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(tapestrel_docs ALL DEPENDS ${TAPESTREL_GZIPPED})

set(TAPESTREL_DOC share/doc/tapestrel)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tapestrel.1.gz DESTINATION share/man/man1)
install(FILES README.md packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${TAPESTREL_DOC})
install(FILES examples/list.txt examples/photo.jpg examples/tile.png
              examples/tapestrel.ico packaging/tapestrel-autostart.desktop
        DESTINATION ${TAPESTREL_DOC}/examples)

set(CPACK_PACKAGE_NAME tapestrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tapestrel developers <tapestrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "makes a randomly chosen picture the desktop wallpaper")
set(CPACK_PACKAGE_DESCRIPTION
    "Tapestrel is started with one file list: it drops the candidate pictures\n\
that are missing, picks one of the rest at random, writes it as a Windows\n\
bitmap, unchanged or as a seamless 2 x 2 mirrored tile, and stores it as the\n\
wallpaper where GNOME, Budgie, Cinnamon, MATE, Xfce, KDE Plasma, LXQt,\n\
LXDE and sway read it.")
# The README's commands: sqlite3 to read the stored settings, feh (or swaybg
# on Wayland) to show the bitmap where no desktop reads them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3, feh, swaybg")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from dpkg-shlibdeps, run on the binaries by
# deb-depends.cmake when cpack starts. CPack's own run of it would also give
# the package ldconfig calls, as it takes any shared object in a folder of
# /usr/lib for a library; the gtk module is private and ld.so never looks
# for it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/deb-depends-files.cmake
     CONTENT "set(TAPESTREL_DEB_BINARIES \"$<TARGET_FILE:tapestrel>;$<TARGET_FILE:tapestrel_gtk>;$<TARGET_FILE:tapestrel_stores>\")\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/deb-depends.cmake)
set(CPACK_TAPESTREL_DEB_FILES ${CMAKE_CURRENT_BINARY_DIR}/deb-depends-files.cmake)
include(CPack)
