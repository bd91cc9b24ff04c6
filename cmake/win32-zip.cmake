# Packs the zip a Windows user downloads: the program, README.txt, the
# example file list with its pictures and the batch file that runs it. Text
# files get CR LF line ends, as Notepad and cmd expect. Run by the win32_zip
# target with -DEXE= -DZIP= -DSTAGE= -DSOURCE= -DPROJECT_VERSION=.
foreach(var EXE ZIP STAGE SOURCE PROJECT_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "win32-zip: ${var} not given")
  endif()
endforeach()

function(copy_crlf from to)
  file(READ ${from} text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

set(packaging ${SOURCE}/packaging/win32)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/example)
file(COPY_FILE ${EXE} ${STAGE}/tapestrel.exe)
copy_crlf(${packaging}/README.txt.in ${STAGE}/README.txt)
copy_crlf(${packaging}/try-example.bat ${STAGE}/try-example.bat)
copy_crlf(${packaging}/list.txt ${STAGE}/example/list.txt)
foreach(picture photo.jpg tile.png tapestrel.ico)
  file(COPY_FILE ${SOURCE}/examples/${picture} ${STAGE}/example/${picture})
endforeach()

file(REMOVE ${ZIP})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --
          tapestrel.exe README.txt try-example.bat example
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "win32-zip: could not write ${ZIP}")
endif()
