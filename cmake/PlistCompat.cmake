# SPDX-License-Identifier: Apache-2.0
# Which form of the libplist calls that changed between releases this libplist has, found by
# compiling against it (not by its version number). The answers become compile definitions of
# PkgConfig::PLIST, so that every target that uses libplist sees the same ones and can include
# "backup/plistcompat.h" (a copy of that header alone is on PkgConfig::PLIST's include path, so that
# the hosts and the test writer reach no other header of the library through it):
#   VELDRANE_PLIST_MEM_FREE      plist_mem_free frees what libplist hands out (2.3 on); else
#                                plist_to_xml_free / plist_to_bin_free (2.2; gone in 2.6)
#   VELDRANE_PLIST_FROM_MEMORY_4 plist_from_memory takes a fourth argument, the format found (2.3 on)
include(CheckSymbolExists)
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_INCLUDES ${PLIST_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${PLIST_LINK_LIBRARIES})
set(CMAKE_REQUIRED_QUIET ON)
check_symbol_exists(plist_mem_free "plist/plist.h" VELDRANE_PLIST_MEM_FREE)
check_symbol_exists(plist_to_xml_free "plist/plist.h" VELDRANE_PLIST_TO_XML_FREE)
check_cxx_source_compiles("
#include <plist/plist.h>
int main()
{
    plist_t root = nullptr;
    plist_from_memory(\"\", 0, &root, nullptr);
    return root != nullptr;
}" VELDRANE_PLIST_FROM_MEMORY_4)
cmake_pop_check_state()

if(NOT VELDRANE_PLIST_MEM_FREE AND NOT VELDRANE_PLIST_TO_XML_FREE)
  message(FATAL_ERROR "libplist has neither plist_mem_free nor plist_to_xml_free")
endif()
set(_veldrane_plist_defs)
if(VELDRANE_PLIST_MEM_FREE)
  list(APPEND _veldrane_plist_defs VELDRANE_PLIST_MEM_FREE=1)
endif()
if(VELDRANE_PLIST_FROM_MEMORY_4)
  list(APPEND _veldrane_plist_defs VELDRANE_PLIST_FROM_MEMORY_4=1)
endif()
set_property(TARGET PkgConfig::PLIST APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
  VELDRANE_PLIST_COMPAT=1 ${_veldrane_plist_defs})
configure_file(${PROJECT_SOURCE_DIR}/src/backup/plistcompat.h
  ${PROJECT_BINARY_DIR}/plistcompat/backup/plistcompat.h COPYONLY)
set_property(TARGET PkgConfig::PLIST APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  ${PROJECT_BINARY_DIR}/plistcompat)
if(VELDRANE_PLIST_MEM_FREE)
  set(_veldrane_free plist_mem_free)
else()
  set(_veldrane_free "plist_to_xml_free, plist_to_bin_free")
endif()
if(VELDRANE_PLIST_FROM_MEMORY_4)
  set(_veldrane_from "4 arguments")
else()
  set(_veldrane_from "3 arguments")
endif()
message(STATUS "libplist ${PLIST_VERSION}: frees with ${_veldrane_free}; plist_from_memory takes ${_veldrane_from}")
