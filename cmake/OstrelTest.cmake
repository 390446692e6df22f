# ostrel_add_test(NAME <target> LABEL <unit|db|net|gui|e2e> SOURCES ... LIBS ... [TIMEOUT s])
# Builds one GoogleTest executable and registers each of its tests with CTest under the label.
# The test environment (offscreen Qt, the browser engine as root) is set up by testsupport/main.cpp.
function(ostrel_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ostrel_testsupport)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# ostrel_glob_tests(PREFIX <name> LIBS ...): in tests/ beside the calling CMakeLists, every
# <label>_*.cpp file goes into one test program <name>_<label>_tests with that label
# (labels: unit, db, net, gui, e2e). tests/support_*.cpp files are linked into each of them.
function(ostrel_glob_tests)
  cmake_parse_arguments(T "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support_*.cpp)
  foreach(label unit db net gui e2e)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${label}_*.cpp)
    if(srcs)
      ostrel_add_test(NAME ${T_PREFIX}_${label}_tests LABEL ${label}
                      SOURCES ${srcs} ${support} LIBS ${T_LIBS})
    endif()
  endforeach()
endfunction()

# ostrel_add_screen_test(NAME <target> SOURCES ... LIBS ...): a gui test program that ctest runs
# once per screen size of the operators' screens, on an offscreen screen of that size; its
# tests are named <test>.<width>x<height>.
function(ostrel_add_screen_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ostrel_testsupport)
  foreach(size 1024x768 1280x800 1920x1080)
    string(REPLACE "x" ";" wh ${size})
    list(GET wh 0 w)
    list(GET wh 1 h)
    set(config ${CMAKE_BINARY_DIR}/screens/${size}.json)
    file(WRITE ${config} "{\"screens\":[{\"name\":\"screen\",\"x\":0,\"y\":0,\"width\":${w},\"height\":${h},"
                         "\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}\n")
    gtest_discover_tests(${T_NAME}
      TEST_SUFFIX .${size}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS gui TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${config}")
  endforeach()
endfunction()
