# The library for other programs: one library, pillar, made of the public API's layer and every
# layer below it, installed with the public headers, a CMake package (pillar::pillar) and a
# pkg-config file. Everything here is in the install component `library`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The API's layer is the library's top; a tree without it has no library to install.
if(NOT TARGET pillar_api)
  message(STATUS "No API layer (pillar_api): the library is not built or installed")
  return()
endif()

# pillar_api and the layers it links, down to the lowest, found from the layer libraries' own links
# so that the library follows the layer definitions.
set(PILLAR_LAYERS pillar_api)
set(pending pillar_api)
while(pending)
  list(POP_FRONT pending layer)
  get_target_property(links ${layer} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(link MATCHES "^pillar_" AND NOT link IN_LIST PILLAR_LAYERS)
      list(APPEND PILLAR_LAYERS ${link})
      list(APPEND pending ${link})
    endif()
  endforeach()
endwhile()

# The library is built from the layers' own object files, so nothing is compiled twice. A shared
# library needs them position-independent. An archive of GCC's slim LTO objects would link only
# with this very compiler's LTO plugin; fat objects also hold machine code and link anywhere
# (without -flto the option has no effect).
set(objects)
foreach(layer IN LISTS PILLAR_LAYERS)
  if(BUILD_SHARED_LIBS)
    set_property(TARGET ${layer} PROPERTY POSITION_INDEPENDENT_CODE ON)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${layer} PRIVATE -ffat-lto-objects)
  endif()
  list(APPEND objects $<TARGET_OBJECTS:${layer}>)
endforeach()

# Named pillar_library beside the program pillar; the file is libpillar, the target pillar::pillar.
add_library(pillar_library ${objects})
add_library(pillar::pillar ALIAS pillar_library)
add_dependencies(pillar_library ${PILLAR_LAYERS})
# Before 1.0 a minor release may change the interface, so the minor version is part of the soname.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(PILLAR_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(PILLAR_COMPATIBILITY SameMinorVersion)
else()
  set(PILLAR_SOVERSION ${PROJECT_VERSION_MAJOR})
  set(PILLAR_COMPATIBILITY SameMajorVersion)
endif()
set_target_properties(pillar_library PROPERTIES
  OUTPUT_NAME pillar
  EXPORT_NAME pillar
  LINKER_LANGUAGE CXX
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PILLAR_SOVERSION})
# Hidden visibility leaves out the layers' own symbols; the version script also the instances of
# standard templates, which keep their default visibility.
if(BUILD_SHARED_LIBS)
  target_link_options(pillar_library PRIVATE
    "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/pillar.map")
  set_property(TARGET pillar_library APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/pillar.map)
endif()
target_include_directories(pillar_library INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/api>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The public header uses std::span.
target_compile_features(pillar_library INTERFACE cxx_std_20)

set(PILLAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pillar)
install(TARGETS pillar_library EXPORT pillarTargets COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Only the public API: the layers' headers stay internal.
install(DIRECTORY api/pillar/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pillar COMPONENT library
  FILES_MATCHING PATTERN "*.h")
install(EXPORT pillarTargets NAMESPACE pillar:: DESTINATION ${PILLAR_CMAKE_DIR} COMPONENT library)
configure_package_config_file(cmake/pillarConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/pillarConfig.cmake INSTALL_DESTINATION ${PILLAR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pillarConfigVersion.cmake
  COMPATIBILITY ${PILLAR_COMPATIBILITY})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pillarConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/pillarConfigVersion.cmake
  DESTINATION ${PILLAR_CMAKE_DIR} COMPONENT library)

# The prefix is found from where pillar.pc lies, so that `cmake --install --prefix P` and a
# staged install (DESTDIR) give a file that is right where it ends up.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(PILLAR_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(PILLAR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PILLAR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(PILLAR_PC_PREFIX "\${pcfiledir}/${up}")
endif()
configure_file(cmake/pillar.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pillar.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pillar.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
