# The web build (under emcmake): the system's units compiled to WebAssembly with the web back-end
# in web/, into one static folder ${CMAKE_BINARY_DIR}/site that any plain file server can serve.
#
# The glyph sets and the two data files come from the native generators: a native build of the
# tools beside this one (${CMAKE_BINARY_DIR}/host), or an existing native build named by
# KYV_HOST_BUILD.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "KYV_WEB needs emscripten's toolchain: emcmake cmake -S . -B build-web -DKYV_WEB=ON")
endif()

set(KYV_HOST_BUILD "" CACHE PATH "A native build of this tree whose generators the web build uses")
if(KYV_HOST_BUILD)
  set(_host ${KYV_HOST_BUILD})
else()
  set(_host ${CMAKE_BINARY_DIR}/host)
  if(NOT EXISTS ${_host}/CMakeCache.txt)
    message(STATUS "Configuring the native generators in ${_host}")
    # emcmake's settings stay out of the native build
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env --unset=CC --unset=CXX --unset=EM_CONFIG
              ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${_host} -G ${CMAKE_GENERATOR}
              -DCMAKE_BUILD_TYPE=Release -DKYV_TESTS=OFF -DKYV_BENCH=OFF
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "The native generators could not be configured in ${_host}")
    endif()
  endif()
endif()

set(KYV_WEB_DIR ${CMAKE_BINARY_DIR}/site)
file(MAKE_DIRECTORY ${KYV_WEB_DIR})
set(_host_glyphgen ${_host}/tools/glyphgen/glyphgen)
set(_host_assets ${_host}/assets/kyv.001 ${_host}/assets/kyv.002)
set(KYV_HOST_TEXT_FONT ${_host}/src/host/core/text_font.cpp)
add_custom_target(host_generators
  COMMAND ${CMAKE_COMMAND} --build ${_host} --target glyphgen kyv_music texture_picture text_font
  BYPRODUCTS ${_host_glyphgen} ${_host_assets} ${KYV_HOST_TEXT_FONT}
  COMMENT "Building the native generators and the show's data"
  VERBATIM)
# The titles unit runs `glyphgen` by name: here it is the native one.
add_executable(glyphgen IMPORTED)
set_target_properties(glyphgen PROPERTIES IMPORTED_LOCATION ${_host_glyphgen} CROSSCOMPILING_EMULATOR "")

# C++ exceptions end the show (program exit, quit request); Asyncify lets its waits return to
# the browser.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

include(cmake/units.cmake)
foreach(unit pc screen gus player titles cubes effects show session)
  add_subdirectory(src/${unit})
endforeach()
add_dependencies(titles host_generators)
# Of the host, the core only (the frame renderer); the page is the rest of its back end.
add_subdirectory(src/host/core)

add_subdirectory(web)
