# Shared build helpers. Every folder of the tree becomes one library of all
# the .cpp files it holds, so that adding a unit never touches a build file.

# Warnings for our own code only (dependencies are included as system headers).
add_library(smulo_warnings INTERFACE)
target_compile_options(smulo_warnings INTERFACE -Wall -Wextra)

# smulo_library(NAME DEPS lib...)
# A static library of every .cpp in the calling folder; an interface library
# while the folder holds no source yet.
function(smulo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE smulo_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# smulo_test(NAME DEPS lib... [QT])
# One test binary of every *_test.cpp in the calling folder, discovered by
# CTest. QT gives it a main that runs Qt offscreen when no display is set.
function(smulo_test name)
  cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} smulo_test_support smulo_warnings GTest::gmock)
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE smulo_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp;QT_QPA_PLATFORM=offscreen")
endfunction()
