# norvale_precompile(<target> <header in cmake/pch/> <the target's sources>)
# With NORVALE_PCH, the target's C++ files are compiled with that header precompiled (once per
# target: the targets' flags and Qt modules differ). About half of a typical file's compile
# time is spent in the standard, Qt and GoogleTest headers it includes; making the precompiled
# header costs about as much as one such file, so a target of one or two files goes without.
function(norvale_precompile target header)
  set(sources ${ARGN})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(NORVALE_PCH AND count GREATER 2)
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/${header}>")
  endif()
endfunction()

# norvale_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per subsystem folder: target norvale_<name>, headers included as
# "<folder>/<File>.h" from src/.
function(norvale_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  list(FILTER ARG_SOURCES INCLUDE REGEX "\\.cpp$")
  if(NOT ARG_SOURCES)
    # Nothing to compile yet: the folder's headers only.
    add_library(norvale_${name} INTERFACE)
    target_include_directories(norvale_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(norvale_${name} INTERFACE ${ARG_PUBLIC_LIBS})
    return()
  endif()
  add_library(norvale_${name} STATIC ${ARG_SOURCES})
  target_include_directories(norvale_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(norvale_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  norvale_precompile(norvale_${name} Common.h ${ARG_SOURCES})
endfunction()

# norvale_add_test(<name> SOURCES ... LIBS ... [QT_MAIN] [LABELS ...] [TIMEOUT s])
# A GoogleTest executable whose tests ctest lists one by one. QT_MAIN links the shared test
# main that starts a Qt application (offscreen, or xcb for the files that include
# support/XcbPlatform.h). The program is asked for its tests when ctest starts, not while
# building.
function(norvale_add_test name)
  cmake_parse_arguments(ARG "QT_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  norvale_precompile(${name} Test.h ${ARG_SOURCES})
  # A test program's own code checks, it is not timed: without optimisation its files compile in
  # half the time (the optimiser is half of a test file's compile time under the sanitizers).
  # What it exercises, src/ and the test support libraries, keeps the build's level.
  target_compile_options(${name} PRIVATE -O0)
  # Most tests declare no QObject: skip the meta-object step for them, it doubles the build.
  set(needs_moc OFF)
  foreach(src IN LISTS ARG_SOURCES)
    file(STRINGS ${src} qobject_lines REGEX "Q_OBJECT")
    if(qobject_lines)
      set(needs_moc ON)
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES AUTOMOC ${needs_moc})
  if(ARG_QT_MAIN)
    target_link_libraries(${name} PRIVATE norvale_test_main ${ARG_LIBS})
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LIBS})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(environment "NORVALE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # A test that is only the body of a child process another test starts (it does nothing
  # without the variables that test sets) is named in its file: "// test-child: Suite.Name".
  # ctest does not list it, so a run has no test that always skips.
  set(children)
  foreach(src IN LISTS ARG_SOURCES)
    file(STRINGS ${src} child_lines REGEX "^// test-child: ")
    foreach(line IN LISTS child_lines)
      string(REGEX REPLACE "^// test-child: " "" child "${line}")
      list(APPEND children ${child})
    endforeach()
  endforeach()
  set(filter)
  if(children)
    list(JOIN children ":" filter)
    set(filter TEST_FILTER "-${filter}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${filter}
    TEST_LIST ${name}_TESTS PROPERTIES ${props})

  # A test file that changes or watches shared desktop state (the X display, the sound
  # server) names the resources it needs in a comment: "// test-resources: x11-desktop".
  # ctest then never runs two tests that hold the same resource at once. One program holds
  # many files, so the locks go to the tests of the suites that file defines, once ctest has
  # listed them (discovery hands its properties on as name/value pairs, which would cut a list
  # of locks to its first name).
  set(lock_script "")
  foreach(src IN LISTS ARG_SOURCES)
    file(STRINGS ${src} lock_lines REGEX "^// test-resources: ")
    if(NOT lock_lines)
      continue()
    endif()
    set(locks)
    foreach(line IN LISTS lock_lines)
      string(REGEX REPLACE "^// test-resources: " "" names "${line}")
      string(REPLACE " " ";" names "${names}")
      list(APPEND locks ${names})
    endforeach()
    list(REMOVE_DUPLICATES locks)
    file(STRINGS ${src} suite_lines REGEX "^[ ]*TEST(_F|_P)?\\([ ]*[A-Za-z0-9_]+")
    set(suites)
    foreach(line IN LISTS suite_lines)
      string(REGEX REPLACE "^[ ]*TEST(_F|_P)?\\([ ]*([A-Za-z0-9_]+).*" "\\2" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
    if(NOT suites)
      continue()
    endif()
    list(REMOVE_DUPLICATES suites)
    list(JOIN suites "|" suite_pattern)
    string(APPEND lock_script
      "  if(test MATCHES \"^([^/]*/)?(${suite_pattern})\\\\.\")\n"
      "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${locks}\")\n"
      "  endif()\n")
  endforeach()
  if(lock_script)
    set(lock_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake)
    file(WRITE ${lock_file} "foreach(test IN LISTS ${name}_TESTS)\n${lock_script}endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_file})
  endif()
endfunction()

# norvale_add_subsystem(<folder> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# The library of one subsystem folder: every .cpp file in src/<folder>/.
function(norvale_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  norvale_add_library(${name} SOURCES ${sources} ${headers}
    PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
endfunction()

# norvale_add_folder_tests(<folder> LIBS ... [QT_MAIN] [TIMEOUT s])
# One test program for the folder, <folder>_tests, built from every tests/<folder>/*Test.cpp;
# support files of the folder (tests/<folder>/support/*.cpp) are a library of their own that
# other folders' tests may link too.
function(norvale_add_folder_tests folder)
  cmake_parse_arguments(ARG "QT_MAIN" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(extra)
  if(ARG_QT_MAIN)
    list(APPEND extra QT_MAIN)
  endif()
  if(ARG_TIMEOUT)
    list(APPEND extra TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(support_lib)
  if(support)
    set(support_lib ${folder}_test_support)
    add_library(${support_lib} STATIC ${support})
    target_include_directories(${support_lib} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${support_lib} PUBLIC GTest::gtest GTest::gmock ${ARG_LIBS})
    norvale_precompile(${support_lib} Test.h ${support})
  endif()
  if(tests)
    norvale_add_test(${folder}_tests SOURCES ${tests} LIBS ${support_lib} ${ARG_LIBS} ${extra})
  endif()
endfunction()
