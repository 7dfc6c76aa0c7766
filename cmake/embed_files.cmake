# Turns files into a C++ header of byte arrays, run as a build step:
#
#   cmake -DOUTPUT=web_assets.h -DNAMESPACE=thermosim::web_assets
#         "-DENTRIES=/|text/html|index.html^/page.js|text/javascript|page.js" -P embed_files.cmake
#
# Each entry is the path it is served at, its media type and the file; entries are separated by
# '^' (a ';' would split the argument on the way here). The header defines
# `kAssets`, an array of {path, type, bytes} in the order given; nothing is read at run time.
cmake_minimum_required(VERSION 3.25)
foreach(var OUTPUT NAMESPACE ENTRIES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_files.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "^" ";" ENTRIES "${ENTRIES}")
string(REPEAT "0x..," 24 row)
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" fields "${entry}")
  list(LENGTH fields count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "embed_files.cmake: expected PATH|TYPE|FILE, found '${entry}'")
  endif()
  list(GET fields 0 path)
  list(GET fields 1 type)
  list(GET fields 2 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "embed_files.cmake: ${file} does not exist")
  endif()
  file(READ "${file}" hex HEX)
  file(SIZE "${file}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name "${file}" NAME)
  string(APPEND arrays "// ${name}, ${size} bytes\ninline constexpr unsigned char kFile${index}[] = {\n    ${bytes}};\n\n")
  string(APPEND table "    {\"${path}\", \"${type}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time by cmake/embed_files.cmake: do not edit.\n#pragma once\n\n#include <span>\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n${arrays}struct Asset {\n  std::string_view path;  // as requested\n  std::string_view type;  // Content-Type\n  std::span<const unsigned char> bytes;\n};\n\ninline constexpr Asset kAssets[] = {\n${table}};\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}" "${text}")
