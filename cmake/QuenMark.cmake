# Shared build settings and the helpers every subsystem folder uses.

# One interface target carries the warning flags; every project target links it.
add_library(qm_warnings INTERFACE)
target_compile_options(qm_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  -Wnon-virtual-dtor -Woverloaded-virtual -Wno-missing-field-initializers)
if(QM_WERROR)
  target_compile_options(qm_warnings INTERFACE -Werror)
endif()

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
  # GCC's flow analysis loses track of initialisation through the
  # instrumented code and warns of values that every path sets (variant
  # members, SIMD tap tables); the normal builds keep the warning.
  target_compile_options(qm_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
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
  if(ARG_DISPLAY)
    # Programs with windows run under a main of their own that starts wx,
    # gives the process a HOME of its own and fails on GTK criticals and
    # wx assertions.
    set(main qm_uitestsupport)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} qm_testsupport GTest::gtest GTest::gmock ${main} qm_warnings)
  target_compile_definitions(${name}_tests PRIVATE QM_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # A list given to gtest_discover_tests' PROPERTIES is flattened on its way
  # to the discovered tests, so the program's own label goes there and the
  # display label to every test of the folder.
  if(ARG_DISPLAY)
    set_property(DIRECTORY APPEND PROPERTY LABELS display)
  endif()
  gtest_discover_tests(${name}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()

# wxWidgets for the ui/ folders and the program. The headers are taken as
# system headers, so that the project's warnings stay about its own code.
if(QM_BUILD_GUI)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS xrc html aui adv core xml net base)
  add_library(qm_wx_gui INTERFACE)
  set(_qm_wx_defs ${wxWidgets_DEFINITIONS})
  target_compile_definitions(qm_wx_gui INTERFACE ${_qm_wx_defs})
  target_include_directories(qm_wx_gui SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_link_libraries(qm_wx_gui INTERFACE ${wxWidgets_LIBRARIES})
  find_program(QM_WXRC wxrc REQUIRED)
endif()

# qm_add_ui(NAME [DEPS lib...])
# Builds qm_<NAME>_ui from the .cpp files of a ui/ folder: the wx windows of
# one subsystem over its display-free rules.
function(qm_add_ui name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(qm_${name}_ui STATIC ${sources})
  target_include_directories(qm_${name}_ui PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(qm_${name}_ui PUBLIC ${ARG_DEPS} qm_wx_gui PRIVATE qm_warnings)
endfunction()

# qm_write_link_graph(FILE)
# Writes every target of the project with its files and the targets and
# libraries it links, one target a line (NAME<TAB>FILE;...<TAB>LINK;...),
# for tools/check_layers to check that every link runs downward through
# the layers. Called once every folder has been added.
function(qm_write_link_graph file)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(graph "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(source_dir ${target} SOURCE_DIR)
      set(sources "")
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
      else()
        get_target_property(links ${target} LINK_LIBRARIES)
        get_target_property(target_sources ${target} SOURCES)
        foreach(source ${target_sources})
          cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
          list(APPEND sources ${source})
        endforeach()
      endif()
      if(NOT links)
        set(links "")
      endif()
      string(APPEND graph "${target}\t${sources}\t${links}\n")
    endforeach()
  endwhile()
  file(WRITE ${file}.new "${graph}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()
