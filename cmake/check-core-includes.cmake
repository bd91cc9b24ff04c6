# Fails the build when a file of the core includes an outside library's
# header or windows.h directly. Run by CMakeLists.txt with FILES and STAMP.
set(forbidden "^[ \t]*#[ \t]*include[ \t]*[<\"](gdk-pixbuf/|gtk/|sqlite3\\.h|[Ww]indows\\.h|glib|gio/|jpeglib\\.h|isa-l/)")
set(found "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "${forbidden}")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "The core (src/run, src/picture, src/desktop) sees only "
    "the runtime's and the platform's headers; include platform/windows_api.h "
    "for the Windows calls:${found}")
endif()
file(TOUCH "${STAMP}")
