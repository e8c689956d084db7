# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). Libraries come from the dependency prefix that
# scripts/windows/deps-core.sh fills, and Qt from the cache's qt/ folder when it is there; the
# host's own libraries are never found. Programs built for running during the build or for tests
# run under Wine, with the prefix's DLLs on its search path.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake [-DVORN_WIN64_PREFIX=...] ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORN_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VORN_MINGW_HOST}-windres)
set(CMAKE_AR ${VORN_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VORN_MINGW_HOST}-ranlib CACHE FILEPATH "")

if(DEFINED ENV{VORN_CACHE} AND NOT "$ENV{VORN_CACHE}" STREQUAL "")
    set(_vorn_cache "$ENV{VORN_CACHE}/win64")
else()
    set(_vorn_cache "$ENV{HOME}/.cache/vorn/win64")
endif()
set(VORN_WIN64_PREFIX "${_vorn_cache}/prefix" CACHE PATH "Cross-built dependencies for Windows")
set(VORN_WIN64_QT "${_vorn_cache}/qt" CACHE PATH "Qt built for Windows")
set(VORN_WINEPREFIX "${_vorn_cache}/wine" CACHE PATH "The Wine prefix that runs the programs")
# try_compile projects see the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_WIN64_PREFIX VORN_WIN64_QT VORN_WINEPREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VORN_MINGW_HOST} ${VORN_WIN64_PREFIX} ${VORN_WIN64_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's .pc files, whose paths are absolute.
set(ENV{PKG_CONFIG_LIBDIR} "${VORN_WIN64_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs run under Wine (scripts/windows/wine-run.sh) and find the C++ runtime DLLs of the
# compiler, the prefix's DLLs and Qt's.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _vorn_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_vorn_runtime_dir "${_vorn_libstdcxx}" DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh ${VORN_WINEPREFIX}
    ${_vorn_runtime_dir} /usr/${VORN_MINGW_HOST}/lib ${VORN_WIN64_PREFIX}/bin ${VORN_WIN64_QT}/bin
    --)
