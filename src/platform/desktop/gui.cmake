# The build-time asset tool and the function that embeds a folder of pages
# (the program's own table is made in src/app/).
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(GLIB2 REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)

# The pages are parsed as a browser parses them and embedded re-serialised.
add_library(kavro_tool_html STATIC ${PROJECT_SOURCE_DIR}/tools/html_normalize.cpp)
target_include_directories(kavro_tool_html PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(kavro_tool_html PRIVATE PkgConfig::GUMBO)

add_executable(kavro_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_hash.cpp)
# The tool takes the one header it shares with the program from the desktop
# library's include root, without linking the toolkit.
target_include_directories(kavro_embed_assets PRIVATE ${CMAKE_BINARY_DIR}/include/kavro_platform_desktop)
target_link_libraries(kavro_embed_assets PRIVATE kavro_tool_html PkgConfig::BROTLIENC PkgConfig::GLIB2)
target_compile_options(kavro_tool_html PRIVATE ${KAVRO_TOOL_OPTIMIZE})
target_compile_options(kavro_embed_assets PRIVATE ${KAVRO_TOOL_OPTIMIZE})

# kavro_embed_assets(<library> <symbol> <root folder> <file>... [FILL
# <variable>...]): a static library defining `const kavro::AssetTable
# kavro::<symbol>` from the files (paths relative to the root folder).  A
# file written <key>=<part>,<part>,... is one asset made of the parts joined
# in order.  Each mark @<variable>@ of FILL in the files becomes that
# variable's value.
function(kavro_embed_assets lib symbol root)
  cmake_parse_arguments(ARG "" "" "FILL" ${ARGN})
  set(files ${ARG_UNPARSED_ARGUMENTS})
  set(fills)
  foreach(name ${ARG_FILL})
    list(APPEND fills "@${name}@=${${name}}")
  endforeach()
  set(inputs)
  foreach(file ${files})
    string(REGEX REPLACE "^[^=]*=" "" sources "${file}")
    string(REPLACE "," ";" sources "${sources}")
    list(TRANSFORM sources PREPEND ${root}/)
    list(APPEND inputs ${sources})
  endforeach()
  set(out ${KAVRO_GEN_DIR}/${lib}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND kavro_embed_assets ${out} ${symbol} ${root} ${fills} ${files}
    DEPENDS kavro_embed_assets ${inputs}
    COMMENT "Embedding ${root}"
    VERBATIM)
  # Made by a target of its own: the table's source waits only for the
  # tool, not for the libraries that the table's library links.
  add_custom_target(${lib}_source DEPENDS ${out})
  add_library(${lib} STATIC ${out})
  add_dependencies(${lib} ${lib}_source)
  target_link_libraries(${lib} PUBLIC kavro_platform_desktop)
endfunction()
