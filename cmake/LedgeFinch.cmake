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
set(LF_PCH_LAYERS <Platform/Foundation/Json.h> <Platform/Foundation/AppLog.h> <Platform/Foundation/Defaults.h>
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

# The sanitizer build compiles App and Platform only for its tests and fuzz targets, which use a part of them. Each
# group of programs that links lf_app names its sources here; with LF_APP_SUBSET, lf_app_subset() keeps in lf_app and
# lf_platform the files they reach through their includes (tools/app-reach.py; in Platform, also what YarvoKit reaches)
# and puts the others in lf_app_rest and lf_platform_rest, built on request.
function(lf_app_reached_by)
  set_property(GLOBAL APPEND PROPERTY LF_APP_SEEDS ${ARGN})
endfunction()

# Keeps in `target` the sources below `dir` that are in `reached` (and every source outside it, the generated ones);
# the others go to `rest_var`.
function(lf_keep_reached target dir reached rest_var)
  get_target_property(sources ${target} SOURCES)
  set(kept "")
  set(rest "")
  set(layer_dir ${CMAKE_SOURCE_DIR}/${dir})
  foreach(src IN LISTS sources)
    cmake_path(IS_PREFIX layer_dir "${src}" in_layer)
    if(in_layer AND NOT src IN_LIST reached)
      list(APPEND rest ${src})
    else()
      list(APPEND kept ${src})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  list(LENGTH reached reached_count)
  list(LENGTH rest rest_count)
  message(STATUS "${target}: the ${reached_count} ${dir} files the programs of this build reach; ${target}_rest: the other ${rest_count}")
  set(${rest_var} ${rest} PARENT_SCOPE)
endfunction()

function(lf_app_subset)
  get_property(seeds GLOBAL PROPERTY LF_APP_SEEDS)
  set(read_list ${CMAKE_BINARY_DIR}/app-reach-read.txt)
  set(platform_list ${CMAKE_BINARY_DIR}/app-reach-platform.txt)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/app-reach.py ${CMAKE_SOURCE_DIR}
            --include-dir ${CMAKE_SOURCE_DIR} --include-dir ${CMAKE_SOURCE_DIR}/tests
            --include-dir ${CMAKE_SOURCE_DIR}/tests/App --include-dir ${CMAKE_SOURCE_DIR}/fuzz
            --read-list ${read_list} --platform-list ${platform_list} -- ${seeds}
    OUTPUT_VARIABLE reached RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tools/app-reach.py failed")
  endif()
  # An include added to one of the files read may reach more: configure again then.
  file(STRINGS ${read_list} read)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${read})
  file(READ ${platform_list} platform_reached)

  # The rest compiles with this build's compiler on request: `cmake --build <dir> --target lf_app_rest`.
  lf_keep_reached(lf_app App "${reached}" rest)
  if(rest)
    add_library(lf_app_rest OBJECT EXCLUDE_FROM_ALL ${rest})
    target_link_libraries(lf_app_rest PRIVATE lf_yarvokit)
    target_compile_options(lf_app_rest PRIVATE ${LF_WARNINGS})
    lf_refuse_platform_headers(lf_app_rest)
  endif()
  lf_keep_reached(lf_platform Platform "${platform_reached}" rest)
  if(rest)
    add_library(lf_platform_rest OBJECT EXCLUDE_FROM_ALL ${rest})
    set_target_properties(lf_platform_rest PROPERTIES AUTOMOC ON)
    get_target_property(libraries lf_platform LINK_LIBRARIES)
    target_link_libraries(lf_platform_rest PRIVATE ${libraries})
    target_include_directories(lf_platform_rest PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(lf_platform_rest PRIVATE ${LF_WARNINGS})
  endif()
  # The app itself needs all of App; it is built here only when a test starts it.
  if(NOT "${CMAKE_SOURCE_DIR}/App/main.cpp" IN_LIST seeds)
    set_target_properties(ledgefinch PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# Unity build (LF_UNITY): a library's files compiled a few at a time, the files of one folder together, as one
# translation unit each, which parses their common headers once. tools/unity-batches.py only puts together files that
# cannot see each other's file-local names, using-directives or macros; files with flags of their own and generated
# files compile alone. The batches are made at configure time: an edit that gives two files of a batch the same
# file-local name shows as a redefinition until the next configure (`make` configures every time).
# lf_unity(target... [SIZE files] [BYTES bytes] [ACROSS_FOLDERS]): at most so many files and bytes of source a unity
# file; ACROSS_FOLDERS batches files of different folders together.
function(lf_unity)
  if(NOT LF_UNITY)
    return()
  endif()
  cmake_parse_arguments(ARG "ACROSS_FOLDERS" "SIZE;BYTES" "" ${ARGN})
  if(NOT ARG_SIZE)
    set(ARG_SIZE ${LF_UNITY_BATCH})
  endif()
  if(NOT ARG_BYTES)
    set(ARG_BYTES ${LF_UNITY_BYTES})
  endif()
  set(targets ${ARG_UNPARSED_ARGUMENTS})
  # One run of the script for all the targets: it reads each header once.
  set(arguments "")
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    set(candidates "")
    foreach(src IN LISTS sources)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${src}" generated)
      if(generated OR NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      set(own_flags FALSE)
      foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(value ${src} ${property})
        if(value)
          set(own_flags TRUE)
        endif()
      endforeach()
      if(NOT own_flags)
        list(APPEND candidates ${src})
      endif()
    endforeach()
    set(across "")
    if(ARG_ACROSS_FOLDERS)
      set(across "+")
    endif()
    list(APPEND arguments -- ${CMAKE_BINARY_DIR}/unity/${target} ${across} ${candidates})
  endforeach()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/unity-batches.py ${CMAKE_SOURCE_DIR}
            ${ARG_SIZE} ${ARG_BYTES} ${arguments}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tools/unity-batches.py failed")
  endif()
  foreach(target IN LISTS targets)
    file(READ ${CMAKE_BINARY_DIR}/unity/${target}/batches.txt batches)
    list(FIND batches "--" split)
    list(SUBLIST batches 0 ${split} unity_files)
    math(EXPR first "${split} + 1")
    list(LENGTH batches length)
    set(batched "")
    if(first LESS length)
      list(SUBLIST batches ${first} -1 batched)
    endif()
    target_sources(${target} PRIVATE ${unity_files})
    # GCC takes the included files for headers and warns of their lambdas and anonymous types inside templates that a
    # header would share with other files; in a unity file they are the file's own.
    set_source_files_properties(${unity_files} PROPERTIES
      COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
    list(LENGTH unity_files unity_count)
    list(LENGTH batched batched_count)
    message(STATUS "${target}: ${batched_count} files in ${unity_count} unity files")
  endforeach()
endfunction()
