# Every external library is found once here; subsystem folders link the imported targets.
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Concurrent Svg)
find_package(Qt6 REQUIRED COMPONENTS Network)
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavfilter)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-composite xcb-xfixes xcb-randr xcb-xinput xcb-keysyms xcb-damage xcb-shape)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(V4L2 IMPORTED_TARGET libv4l2)

if(NORVALE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(EBUR128 IMPORTED_TARGET libebur128)
endif()
if(NORVALE_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
