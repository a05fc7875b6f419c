# Cross-compiles the Windows build on Debian with MinGW-w64 (GCC, posix thread model so that
# std::thread and std::mutex work) and runs the programs it builds under Wine.
#
# VELMORA_WINDOWS_SYSROOT names the prefix that scripts/build-windows-deps.sh filled with the
# dependencies Debian has no MinGW package for (PCRE2, libzip, GoogleTest, nlohmann-json's
# package file). Everything links statically, so the .exe files import only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

if(NOT VELMORA_WINDOWS_SYSROOT AND DEFINED ENV{VELMORA_WINDOWS_SYSROOT})
  set(VELMORA_WINDOWS_SYSROOT $ENV{VELMORA_WINDOWS_SYSROOT})
endif()
if(NOT VELMORA_WINDOWS_SYSROOT)
  message(FATAL_ERROR "Set VELMORA_WINDOWS_SYSROOT to the prefix built by "
                      "scripts/build-windows-deps.sh")
endif()
# try_compile projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${VELMORA_WINDOWS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the Windows libraries, and with --static it also hands out the
# libraries they depend on (libzip needs zlib and advapi32), which a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} ${VELMORA_WINDOWS_SYSROOT}/lib/pkgconfig:/usr/${MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
# Debian ships zlib for MinGW both as libz.a and as an import library; take the static one.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
