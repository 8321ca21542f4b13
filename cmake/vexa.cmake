# Shared build settings and the helpers that let each folder add its own
# sources without touching the lists of the others.

add_library(vexa_warnings INTERFACE)
target_compile_options(vexa_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
if(VEXA_WERROR)
  target_compile_options(vexa_warnings INTERFACE -Werror)
endif()
# GCC 12 at -O2 reports -Wrestrict inside libstdc++'s own inline string code
# (basic_string::_M_replace via operator=, insert and operator+ with a literal:
# "accessing 9223372036854775810 or more bytes ... may overlap"), for
# assignments and concatenations that cannot overlap; GCC 13 no longer does
# (GCC bugs 105329 and 105651). Every such report in this tree was of that
# kind, so the warning is off for optimised GCC 12 builds only and stays on
# elsewhere.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vexa_warnings INTERFACE
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-Wno-restrict>)
endif()

if(VEXA_SANITIZE)
  add_compile_options(-fsanitize=${VEXA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${VEXA_SANITIZE})
endif()

# One library area: every .cpp below libvex/src/<area> becomes part of the
# static library vex_<area>, which links the areas it builds on.
set(VEXA_AREA_OBJECTS "" CACHE INTERNAL "")
function(vexa_area name)
  cmake_parse_arguments(A "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/${name}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/src/${name}/*.c)
  if(srcs)
    add_library(vex_${name} STATIC ${srcs})
    # Only what the public headers mark VEXA_API leaves the shared library.
    set_target_properties(vex_${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                          VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(vex_${name} PUBLIC vexa_headers ${A_DEPS} ${A_LIBS} PRIVATE vexa_warnings)
    target_include_directories(vex_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
    set(VEXA_AREA_OBJECTS "${VEXA_AREA_OBJECTS};$<TARGET_OBJECTS:vex_${name}>" CACHE INTERNAL "")
  else()
    add_library(vex_${name} INTERFACE)
    target_link_libraries(vex_${name} INTERFACE vexa_headers ${A_DEPS} ${A_LIBS})
    target_include_directories(vex_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endfunction()

# One GoogleTest binary per folder of tests: tests/<layer>/<name>/*.cpp.
# LABELS tags its tests ("threads": run under ThreadSanitizer by scripts/check).
function(vexa_gtest name dir)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads vexa_warnings)
  target_compile_definitions(${name} PRIVATE VEXA_TEST_DATA_DIR="${dir}"
                             VEXA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
