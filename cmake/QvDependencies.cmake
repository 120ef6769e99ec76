# Every third-party package of the project is found here, once, and exposed as
# an imported target. Folders link the targets they need; nothing else calls
# find_package.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Network Svg DBus)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

find_package(DCMTK REQUIRED CONFIG)
# Debian's DCMTK config exports plain target names; give them one spelling.
foreach(lib ofstd oflog dcmdata dcmimgle dcmimage dcmjpeg dcmjpls dcmsr dcmfg dcmiod dcmnet)
  if(TARGET DCMTK::${lib} AND NOT TARGET qv::${lib})
    add_library(qv::${lib} ALIAS DCMTK::${lib})
  elseif(TARGET ${lib} AND NOT TARGET qv::${lib})
    add_library(qv::${lib} INTERFACE IMPORTED)
    set_target_properties(qv::${lib} PROPERTIES INTERFACE_LINK_LIBRARIES ${lib})
  endif()
endforeach()

# Only OpenCV's core and imgproc are installed (their -dev packages carry no
# CMake config), so they are found by hand.
find_path(QV_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(QV_OPENCV_CORE opencv_core REQUIRED)
find_library(QV_OPENCV_IMGPROC opencv_imgproc REQUIRED)
add_library(qv::opencv INTERFACE IMPORTED)
set_target_properties(qv::opencv PROPERTIES
  INTERFACE_LINK_LIBRARIES "${QV_OPENCV_IMGPROC};${QV_OPENCV_CORE}"
  INTERFACE_INCLUDE_DIRECTORIES "${QV_OPENCV_INCLUDE}")

find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GIF REQUIRED)
find_package(OpenSSL REQUIRED)
# HTTP(S) of the DICOMweb client (Debian's OpenSSL flavour of libcurl).
find_package(CURL 7.85 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(pugixml REQUIRED)
find_package(fmt REQUIRED)

pkg_check_modules(QV_LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(qv::libzip ALIAS PkgConfig::QV_LIBZIP)
pkg_check_modules(QV_OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
add_library(qv::openjp2 ALIAS PkgConfig::QV_OPENJP2)
pkg_check_modules(QV_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
add_library(qv::ffmpeg ALIAS PkgConfig::QV_FFMPEG)
pkg_check_modules(QV_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(qv::secret ALIAS PkgConfig::QV_SECRET)
pkg_check_modules(QV_WMF IMPORTED_TARGET libwmf)
if(TARGET PkgConfig::QV_WMF)
  add_library(qv::wmf ALIAS PkgConfig::QV_WMF)
endif()
find_library(QV_EMF2SVG_LIB emf2svg)
if(QV_EMF2SVG_LIB)
  add_library(qv::emf2svg UNKNOWN IMPORTED)
  set_target_properties(qv::emf2svg PROPERTIES IMPORTED_LOCATION ${QV_EMF2SVG_LIB})
endif()

if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
