# One static library per source folder. Sources are picked up from the folder itself so that
# a unit's files can grow without touching the build of the others.
#
# Include paths follow the layers. The system's units (the emulated PC and what runs on it) see
# one another through ${KYV_SYSTEM_INCLUDE}, a folder of links to the system's folders only, so
# a system file that includes a host header ("host/...") does not build. The host's units
# (HOST) see src/ itself: the system and the host.
set(KYV_SYSTEM_INCLUDE ${CMAKE_BINARY_DIR}/include/system)
function(kyv_unit name)
  cmake_parse_arguments(U "HOST" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(U_HOST)
    set(_root ${PROJECT_SOURCE_DIR}/src)
  else()
    get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    file(MAKE_DIRECTORY ${KYV_SYSTEM_INCLUDE})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${KYV_SYSTEM_INCLUDE}/${_folder} SYMBOLIC)
    set(_root ${KYV_SYSTEM_INCLUDE})
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _sources)
    # a unit that has only headers so far
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_root})
    target_link_libraries(${name} INTERFACE ${U_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${_root})
  target_link_libraries(${name} PUBLIC ${U_DEPS} PRIVATE ${U_PRIVATE_DEPS})
endfunction()

# One test program per tests/ subfolder.
function(kyv_test name)
  cmake_parse_arguments(T "" "" "DEPS;ENVIRONMENT" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name}_tests ${_sources})
  # The tests' own code gains nothing from link-time optimisation (and GCC 12 then warns falsely
  # in std::string).
  set_property(TARGET ${name}_tests PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tools)
  target_compile_definitions(${name}_tests PRIVATE
    KYV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KYV_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KYV_ASSET_DIR="${KYV_ASSET_DIR}"
    KYV_MODULES_DIR_DEFAULT="${KYV_MODULES_DIR}")
  set(_env ${T_ENVIRONMENT})
  if(NOT _env)
    set(_env "KYV_TEST=1")
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ENVIRONMENT "${_env}")
endfunction()
