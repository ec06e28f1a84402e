# The libraries for programs that embed Lanternox, behind the C interface of
# include/lanternox.h, and their packages for CMake and pkg-config:
#   lanternox::decoder   the decoder alone (no search, no encoder)
#   lanternox::encoder   the encoder
#   lanternox::lanternox both
# The decoder and the encoder are static archives; `lanternox` follows BUILD_SHARED_LIBS
# (a shared library with the ABI version in its SONAME), and a shared build installs the
# static archive beside it as well.
#
# The public functions are hidden in every static archive (and in the codec the programs and
# tests link): a caller's shared library that links an archive exports none of them, and the
# static-only entries (lanternox_decompress_advanced) never reach a shared library's ABI. The
# shared library is built from a second compilation of the objects that define them, and
# exports exactly the functions packaging/symbols lists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LANTERNOX_ABI_VERSION 0)

set(lanternox_entry_objects lanternox_decoder_objects lanternox_encoder_objects
    lanternox_common_objects)
if(BUILD_SHARED_LIBS)
  # <objects>_exported: the same sources and settings, before the entries are hidden below.
  foreach(objects IN LISTS lanternox_entry_objects)
    get_target_property(sources ${objects} SOURCES)
    add_library(${objects}_exported OBJECT ${sources})
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
      get_target_property(value ${objects} ${property})
      if(value)
        set_property(TARGET ${objects}_exported PROPERTY ${property} ${value})
      endif()
    endforeach()
  endforeach()
  # The export list, from the symbols file: one place names the shared library's ABI.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/symbols lanternox_symbol_lines REGEX "@Base")
  set(lanternox_exports "")
  foreach(line IN LISTS lanternox_symbol_lines)
    string(REGEX REPLACE "^ ([A-Za-z0-9_]+)@Base.*" "\\1" name "${line}")
    string(APPEND lanternox_exports "    ${name};\n")
  endforeach()
  set(lanternox_version_script ${PROJECT_BINARY_DIR}/liblanternox.map)
  file(WRITE ${lanternox_version_script} "{\n  global:\n${lanternox_exports}  local:\n    *;\n};\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/symbols)
endif()
foreach(objects IN LISTS lanternox_entry_objects)
  target_compile_definitions(${objects} PRIVATE
                             "LANTERNOX_API=__attribute__((visibility(\"hidden\")))")
endforeach()

# lanternox_public_library(target STATIC|SHARED output-name object-libraries...)
function(lanternox_public_library target kind output_name)
  add_library(${target} ${kind})
  foreach(objects IN LISTS ARGN)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
  endforeach()
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
                        PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/lanternox.h)
  if(kind STREQUAL "SHARED")
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                          SOVERSION ${LANTERNOX_ABI_VERSION})
    # Nothing but the functions of packaging/symbols is exported, and no symbol is looked up
    # lazily.
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL
                        -Wl,--version-script=${lanternox_version_script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${lanternox_version_script})
    target_link_libraries(${target} PRIVATE Threads::Threads)
  else()
    # A static archive's users link the threads the encoder runs on and, where their own
    # link is not a C++ one (a C-only project), the C++ runtime the codec is written on.
    target_link_libraries(${target} INTERFACE Threads::Threads
                          $<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++>)
  endif()
endfunction()

set(lanternox_all_objects lanternox_decoder_objects lanternox_encoder_objects
    lanternox_common_objects)
lanternox_public_library(lanternox_decoder STATIC lanternox-decoder lanternox_decoder_objects
                         lanternox_common_objects)
lanternox_public_library(lanternox_encoder STATIC lanternox-encoder lanternox_encoder_objects
                         lanternox_common_objects)
if(BUILD_SHARED_LIBS)
  lanternox_public_library(lanternox SHARED lanternox lanternox_decoder_objects_exported
                           lanternox_encoder_objects_exported lanternox_search
                           lanternox_common_objects_exported)
  lanternox_public_library(lanternox_static STATIC lanternox ${lanternox_all_objects})
  set(lanternox_library_targets lanternox lanternox_static)
  set(lanternox_static_library lanternox_static)
else()
  lanternox_public_library(lanternox STATIC lanternox ${lanternox_all_objects})
  set(lanternox_library_targets lanternox)
  set(lanternox_static_library lanternox)
endif()
set_target_properties(lanternox_decoder PROPERTIES EXPORT_NAME decoder)
set_target_properties(lanternox_encoder PROPERTIES EXPORT_NAME encoder)
if(TARGET lanternox_static)
  set_target_properties(lanternox_static PROPERTIES EXPORT_NAME lanternox_static)
endif()
add_library(lanternox::lanternox ALIAS lanternox)
add_library(lanternox::decoder ALIAS lanternox_decoder)
add_library(lanternox::encoder ALIAS lanternox_encoder)

install(TARGETS ${lanternox_library_targets} lanternox_decoder lanternox_encoder
  EXPORT lanternoxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(lanternox_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lanternox)
install(EXPORT lanternoxTargets NAMESPACE lanternox:: DESTINATION ${lanternox_cmake_dir}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/lanternoxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lanternoxConfig.cmake INSTALL_DESTINATION ${lanternox_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lanternoxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lanternoxConfig.cmake
        ${PROJECT_BINARY_DIR}/lanternoxConfigVersion.cmake
        DESTINATION ${lanternox_cmake_dir} COMPONENT development)

# pkg-config: -llanternox, with the threads and the C++ runtime a static link needs (in Libs
# where the library is static only, in Libs.private beside a shared one); the prefix is found
# from where the file lies, so that an installation may move.
if(BUILD_SHARED_LIBS)
  set(LANTERNOX_PC_LIBS "")
  set(LANTERNOX_PC_LIBS_PRIVATE "-pthread -lstdc++")
else()
  set(LANTERNOX_PC_LIBS " -pthread -lstdc++")
  set(LANTERNOX_PC_LIBS_PRIVATE "")
endif()
file(RELATIVE_PATH LANTERNOX_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${PROJECT_SOURCE_DIR}/packaging/lanternox.pc.in ${PROJECT_BINARY_DIR}/lanternox.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lanternox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
