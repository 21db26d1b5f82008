# Shared build settings and the helpers every subsystem folder uses.

# One interface target carries the warning flags; every project target links it.
add_library(qm_warnings INTERFACE)
target_compile_options(qm_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  -Wnon-virtual-dtor -Woverloaded-virtual -Wno-missing-field-initializers)

if(QM_SANITIZE AND QM_TSAN)
  message(FATAL_ERROR "QM_SANITIZE and QM_TSAN cannot be combined")
endif()
if(QM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QM_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QM_FUZZ needs clang")
  endif()
  # Coverage for the fuzzers' guidance in every target; only the fuzz
  # targets link libFuzzer's own main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)

# qm_add_subsystem(NAME [DEPS lib...] [PRIVATE_DEPS lib...])
# Builds qm_<NAME> from the .cpp files directly in the calling folder (ui/
# sub-folders have targets of their own). A folder with no sources yet gives an
# interface target, so that dependants can already name it.
function(qm_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(qm_${name} STATIC ${sources})
    target_include_directories(qm_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(qm_${name} PUBLIC ${ARG_DEPS} PRIVATE qm_warnings ${ARG_PRIVATE_DEPS})
  else()
    add_library(qm_${name} INTERFACE)
    target_include_directories(qm_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(qm_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qm_add_tests(NAME LIBS lib... [DISPLAY])
# One GoogleTest program per tests/ folder, from every .cpp in it. Suites whose
# names end in "Threads" are the threaded tests that the ThreadSanitizer run
# repeats. DISPLAY marks programs that need an X display (run under Xvfb).
function(qm_add_tests name)
  cmake_parse_arguments(ARG "DISPLAY" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} qm_testsupport GTest::gtest GTest::gmock GTest::gtest_main qm_warnings)
  target_compile_definitions(${name}_tests PRIVATE QM_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  set(labels ${name})
  if(ARG_DISPLAY)
    list(APPEND labels display)
  endif()
  gtest_discover_tests(${name}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${labels}"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()
