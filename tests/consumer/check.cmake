# SPDX-License-Identifier: Apache-2.0
# Installs the built library into a private prefix and moves that prefix elsewhere, as a packager
# or a user copying a tree does. From the moved prefix it then builds and runs the consumer program
# through the CMake package and through pkg-config, checks that the CMake package refuses another
# minor version (0.x) and that the installed program finds its library through its relative RUNPATH.
# Arguments: SOURCE_DIR BUILD_DIR WORK_DIR PACKAGE_NAME LIB_NAME SOVERSION VERSION
file(REMOVE_RECURSE ${WORK_DIR})
set(staging ${WORK_DIR}/staging)
set(prefix ${WORK_DIR}/moved/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staging})
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${staging} ${prefix})

# The library under its SONAME, and no installed text file that still names the first prefix.
file(GLOB_RECURSE sonames ${prefix}/*/lib${LIB_NAME}.so.${SOVERSION})
if(NOT sonames)
  message(FATAL_ERROR "no lib${LIB_NAME}.so.${SOVERSION} installed")
endif()
list(GET sonames 0 soname)
get_filename_component(libdir ${soname} DIRECTORY)
file(GLOB_RECURSE texts ${prefix}/*.pc ${prefix}/*.cmake)
foreach(text ${texts})
  file(READ ${text} content)
  string(FIND "${content}" "${staging}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${text} names the prefix it was installed into: ${staging}")
  endif()
endforeach()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _ ${VERSION})
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(sample ${SOURCE_DIR}/examples/sample-backup)

# CMake package: the consumer asks for this major.minor, builds and runs, also on the sample.
run("consumer configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/cmake
  -DCMAKE_PREFIX_PATH=${prefix} -DVELDRANE_PACKAGE=${PACKAGE_NAME} -DVELDRANE_WANT=${major}.${minor})
run("consumer build" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("consumer (CMake)" ${WORK_DIR}/cmake/consumer ${sample} veldrane-sample ${WORK_DIR}/out-cmake)
if(NOT run_output MATCHES "consumer: ok")
  message(FATAL_ERROR "consumer (CMake) did not finish:\n${run_output}")
endif()

# Versions the package must refuse: the next minor and, while the major is 0, the one before.
math(EXPR next_minor "${minor} + 1")
math(EXPR next_major "${major} + 1")
set(refused ${major}.${next_minor} ${next_major}.0)
if(major EQUAL 0 AND minor GREATER 0)
  math(EXPR previous_minor "${minor} - 1")
  list(APPEND refused 0.${previous_minor})
endif()
foreach(wanted ${refused})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/refused-${wanted}
    -DCMAKE_PREFIX_PATH=${prefix} -DVELDRANE_PACKAGE=${PACKAGE_NAME} -DVELDRANE_WANT=${wanted}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc OR NOT err MATCHES "version")
    message(FATAL_ERROR "the CMake package of ${VERSION} accepted a host that asks for ${wanted}")
  endif()
endforeach()

# pkg-config from the moved prefix: flags that point into it, a program compiled and linked with
# nothing but those flags, run against the installed library.
file(GLOB_RECURSE pcfiles ${prefix}/*/${LIB_NAME}.pc)
if(NOT pcfiles)
  message(FATAL_ERROR "no ${LIB_NAME}.pc installed")
endif()
list(GET pcfiles 0 pc)
get_filename_component(pcdir ${pc} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run("pkg-config" pkg-config --cflags --libs ${LIB_NAME})
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
set(found_include FALSE)
set(found_lib FALSE)
foreach(flag ${flags})
  if(flag MATCHES "^-I(.*)")
    get_filename_component(dir "${CMAKE_MATCH_1}" REALPATH)
    if(dir STREQUAL "${prefix}/include" AND EXISTS ${dir}/veldrane.h)
      set(found_include TRUE)
    endif()
  elseif(flag MATCHES "^-L(.*)")
    get_filename_component(dir "${CMAKE_MATCH_1}" REALPATH)
    if(dir STREQUAL libdir)
      set(found_lib TRUE)
    endif()
  endif()
endforeach()
if(NOT found_include OR NOT found_lib)
  message(FATAL_ERROR "pkg-config does not point into the moved prefix ${prefix}: ${flags}")
endif()
run("pkg-config version" pkg-config --modversion ${LIB_NAME})
string(STRIP "${run_output}" modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says version ${modversion}, the build is ${VERSION}")
endif()
# Qt (5 and 6) needs position-independent code in programs that use it.
run("consumer compile (pkg-config)" ${CXX} -std=c++17 -fPIC ${SOURCE_DIR}/tests/consumer/main.cpp
  ${flags} -o ${WORK_DIR}/consumer-pc)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run("consumer (pkg-config)" ${WORK_DIR}/consumer-pc ${sample} veldrane-sample ${WORK_DIR}/out-pc)
if(NOT run_output MATCHES "consumer: ok")
  message(FATAL_ERROR "consumer (pkg-config) did not finish:\n${run_output}")
endif()
unset(ENV{LD_LIBRARY_PATH})

# The installed program finds the library of its own prefix, wherever the prefix went.
if(EXISTS ${prefix}/bin/veldrane)
  run("installed veldrane" ${prefix}/bin/veldrane --version)
  if(NOT run_output MATCHES "${VERSION}")
    message(FATAL_ERROR "the installed program says: ${run_output}")
  endif()
endif()
message(STATUS "consumer package check passed")
