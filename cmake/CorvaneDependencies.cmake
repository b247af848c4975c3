# Every system library the project uses, found once for all modules.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg DBus)
# Debian's ONNX library reads the voice-activity model's file (protobuf messages only).
find_package(Protobuf REQUIRED)
find_package(ONNX CONFIG REQUIRED)

pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xi xtst xkbcommon xkbcommon-x11 x11-xcb)
pkg_check_modules(EVDEV REQUIRED IMPORTED_TARGET libevdev)

# Asio is used standalone (no Boost), with C++20 coroutines.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(corvane_asio INTERFACE)
target_include_directories(corvane_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
# Asio picks aligned_alloc or operator new by a libstdc++ macro that is only defined once some
# standard header came first, so files that include Asio first would pair its allocation and
# release differently: one allocator everywhere instead.
target_compile_definitions(corvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(corvane_asio INTERFACE Threads::Threads)

# MLX's C++ library comes from PyPI (mlx[cpu]) into the project's .venv; scripts/setup
# passes its CMake folder, found with `python -m mlx --cmake-dir`.
if(NOT MLX_DIR)
  set(_venv_python "${CMAKE_SOURCE_DIR}/.venv/bin/python")
  if(EXISTS "${_venv_python}")
    execute_process(COMMAND "${_venv_python}" -m mlx --cmake-dir
      OUTPUT_VARIABLE _mlx_root OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _mlx_rc)
    if(_mlx_rc EQUAL 0)
      set(MLX_DIR "${_mlx_root}/share/cmake/MLX")
    endif()
  endif()
endif()
find_package(MLX CONFIG REQUIRED)

# CLD2, the language detector behind the dominant-language checks (Debian ships no .pc file).
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)
add_library(corvane_cld2 INTERFACE)
target_include_directories(corvane_cld2 SYSTEM INTERFACE "${CLD2_INCLUDE_DIR}")
target_link_libraries(corvane_cld2 INTERFACE "${CLD2_LIBRARY}")
