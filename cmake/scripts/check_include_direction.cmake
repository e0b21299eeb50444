# Checks that the engine's includes point down its layers only, and fails on any that does not.
#
#   cmake -DSOURCE_DIR=<project root> [-DSTAMP=<file>] -P check_include_direction.cmake
#
# The layers, bottom up: platform; format; container; compress and decompress beside each other;
# api, with the public headers (include/kelvo/).  A file may include files of its own layer and
# of the layers it builds on:
#
#   platform    platform
#   format      format
#   container   container, format, platform
#   compress    compress, container, format, platform
#   decompress  decompress, container, format, platform
#   api         everything, and kelvo/
#
# So nothing below src/api/ includes an api/ header or a public one, compress and decompress
# never include each other, and platform includes nothing above it.  Every include of a
# project header counts, in quotes or angle brackets, named from src/ or relative to the file;
# a quoted include that names no file of the project is refused too, since the check could not
# place it.  Writes STAMP when every include is in order, so that the build runs the check again
# only when a source changes.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check_include_direction: SOURCE_DIR is not set")
endif()
get_filename_component(src_root "${SOURCE_DIR}/src" ABSOLUTE)
get_filename_component(public_root "${SOURCE_DIR}/include" ABSOLUTE)

set(layers platform format container compress decompress api)
string(REPLACE ";" ", " layer_names "${layers}")
set(allowed_platform platform)
set(allowed_format format)
set(allowed_container container format platform)
set(allowed_compress compress container format platform)
set(allowed_decompress decompress container format platform)
set(allowed_api api compress container decompress format platform kelvo)

# The layer of a path below src/ (or "kelvo" for a public header); empty when it is neither.
function(layer_of path out)
  set(result "")
  string(FIND "${path}" "${src_root}/" at)
  if(at EQUAL 0)
    string(LENGTH "${src_root}/" skip)
    string(SUBSTRING "${path}" ${skip} -1 rest)
    string(REGEX MATCH "^[^/]+" first "${rest}")
    if(first IN_LIST layers)
      set(result "${first}")
    endif()
  else()
    string(FIND "${path}" "${public_root}/kelvo/" at)
    if(at EQUAL 0)
      set(result kelvo)
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources LIST_DIRECTORIES false
  "${src_root}/*.h" "${src_root}/*.hpp" "${src_root}/*.cpp" "${src_root}/*.c" "${src_root}/*.inc")
list(SORT sources)

set(violations "")
set(checked 0)
foreach(file IN LISTS sources)
  file(RELATIVE_PATH shown_file "${SOURCE_DIR}" "${file}")
  layer_of("${file}" from)
  if(from STREQUAL "")
    string(APPEND violations "\n  ${shown_file}: lies in no layer of src/ (${layer_names})")
    continue()
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(form "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(form STREQUAL "<")
      set(shown "<${name}>")
    else()
      set(shown "\"${name}\"")
    endif()
    string(REGEX MATCH "^[^/]+" first "${name}")
    set(to "")
    if(name MATCHES "/" AND (first IN_LIST layers))
      set(to "${first}")
    elseif(name MATCHES "/" AND first STREQUAL "kelvo")
      set(to kelvo)
    elseif(form STREQUAL "\"")
      get_filename_component(target "${dir}/${name}" ABSOLUTE)
      if(EXISTS "${target}")
        layer_of("${target}" to)
      endif()
      if(to STREQUAL "")
        string(APPEND violations "\n  ${shown_file}: #include ${shown} names no header of the project")
        continue()
      endif()
    else()
      continue()  # a system header
    endif()
    math(EXPR checked "${checked} + 1")
    if(NOT to IN_LIST allowed_${from})
      string(APPEND violations "\n  ${shown_file}: ${from}/ includes ${to}/ (#include ${shown})")
    endif()
  endforeach()
endforeach()

if(NOT violations STREQUAL "")
  message(FATAL_ERROR "Includes against the direction of the layers (${layer_names}, bottom up):${violations}")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "check_include_direction: no include of a project header found under ${src_root}")
endif()
if(DEFINED STAMP)
  file(WRITE "${STAMP}" "${checked} includes of project headers checked\n")
endif()
