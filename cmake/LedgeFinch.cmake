# A layer is one static library made of every .cpp below its folder; new files join it on the next configure.
function(lf_add_layer name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${dir}/${ex}$")
  endforeach()
  if(NOT sources)
    set(stub ${CMAKE_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "namespace lf { void ${name}_empty() {} }\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LF_WARNINGS})
endfunction()

# X11's headers sit on the system include path, where linking privately cannot hide them: above the layers, an
# include of one finds a stand-in that stops the build. Qt's headers are only found through Qt's targets.
function(lf_refuse_platform_headers target)
  set(refused ${CMAKE_BINARY_DIR}/refused-headers)
  if(NOT EXISTS ${refused}/X11)
    find_path(LF_X11_INCLUDE_DIR X11/Xlib.h REQUIRED)
    file(GLOB_RECURSE x11_headers RELATIVE ${LF_X11_INCLUDE_DIR} ${LF_X11_INCLUDE_DIR}/X11/*.h)
    foreach(header IN LISTS x11_headers)
      file(WRITE ${refused}/${header}
        "#error \"X11 headers are for Platform's implementation files only: ${header}\"\n")
    endforeach()
  endif()
  target_include_directories(${target} BEFORE PRIVATE ${refused})
endfunction()

# Precompiled headers, one set per group of targets that share their compile flags, made by one target and reused
# by the others (a precompiled header costs about as much as a few of the files that use it). Only headers that
# change rarely: an edit of one recompiles every file of the group. Written in angle brackets, so the generated
# cmake_pch.hxx is the same in every checkout and ccache hits across clones.
set(LF_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <utility> <vector>)
# Platform's implementation files: Qt besides.
set(LF_PCH_QT <QObject> <QString> <QCoreApplication> <QGuiApplication> <QImage> <QPainter> <QTimer> <QThread>)
# The layers above Platform: its most included headers, the view layer's above all.
set(LF_PCH_LAYERS <nlohmann/json.hpp> <Platform/Foundation/AppLog.h> <Platform/Foundation/Defaults.h>
  <Platform/Foundation/Localization.h> <Platform/Foundation/MainLoop.h> <Platform/Foundation/NotificationCenter.h>
  <Platform/Foundation/Published.h> <Platform/UI/Render.h> <Platform/UI/View.h>)
# The tests: GoogleTest and the manual main loop besides.
set(LF_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h> <Platform/Foundation/ManualMainLoop.h>)

# lf_pch(target HEADERS ...) makes the target's precompiled header; lf_pch(target FROM other) reuses other's.
function(lf_pch target)
  if(NOT LF_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "FROM" "HEADERS" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC forgets that a precompiled libstdc++ is a system header: its bounds checks after inlining then report the
    # library's own false positives (std::string's operator+) in files that use it. LF_PCH=OFF keeps them.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)
  endif()
  if(ARG_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_FROM})
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()
