# Every third-party library comes from a Debian package installed by scripts/bootstrap.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
# The VM is linked in statically where the package ships the archive (as the phone builds do):
# every call into the Lua C API is then a direct call, with no stub of the dynamic linker.
find_library(LUAJIT_STATIC NAMES libluajit-5.1.a)
add_library(kestrel_luajit INTERFACE)
if(LUAJIT_STATIC)
  target_include_directories(kestrel_luajit INTERFACE ${LUAJIT_INCLUDE_DIRS})
  target_link_libraries(kestrel_luajit INTERFACE ${LUAJIT_STATIC} ${CMAKE_DL_LIBS} m)
else()
  target_link_libraries(kestrel_luajit INTERFACE PkgConfig::LUAJIT)
endif()
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
# Nettle's public-key half (Ed25519 signatures of deployments).
pkg_check_modules(HOGWEED REQUIRED IMPORTED_TARGET hogweed)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Audio and video (src/engine/media only): FFmpeg's libraries and KissFFT for spectra.
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
# UI texts: glyph outlines and metrics (FreeType), shaping (HarfBuzz).
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
find_package(nlohmann_json 3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(CLI11 CONFIG QUIET)
find_package(GTest REQUIRED)

# Static Lua C modules built for Lua 5.1 (LuaJIT's ABI).
find_library(LUA_CJSON_STATIC NAMES liblua5.1-cjson.a REQUIRED)
find_library(LUA_LPEG_STATIC NAMES liblua5.1-lpeg.a REQUIRED)
find_path(LUA51_MODULE_INCLUDE lua-cjson.h PATHS /usr/include/lua5.1 REQUIRED)

find_path(ASIO_INCLUDE asio.hpp REQUIRED)
find_path(HTTPLIB_INCLUDE httplib.h REQUIRED)
# Debian builds cpp-httplib as a library; its pkg-config file carries the matching defines.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(benchmark QUIET)
