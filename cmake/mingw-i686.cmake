# Cross build for 32-bit Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TAPESTREL_MINGW_PREFIX i686-w64-mingw32)
# The posix-threads flavour: GCC 12's win32 flavour has no std::mutex, which
# GoogleTest needs; winpthreads is linked in statically like the rest.
set(CMAKE_C_COMPILER ${TAPESTREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAPESTREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAPESTREL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAPESTREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without a static runtime the program needs the compiler's DLLs beside it
# and, under Wine, exits silently when they are missing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

