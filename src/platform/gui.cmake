# The build-time asset tool and the function that embeds a folder of pages
# (the program's own table is made in src/app/).
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(GLIB2 REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)

add_executable(kavro_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/asset_hash.cpp)
target_include_directories(kavro_embed_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kavro_embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::GLIB2)

# kavro_embed_assets(<library> <symbol> <root folder> <file>...): a static
# library defining `const kavro::AssetTable kavro::<symbol>` from the files
# (paths relative to the root folder).
function(kavro_embed_assets lib symbol root)
  set(files ${ARGN})
  list(TRANSFORM files PREPEND ${root}/ OUTPUT_VARIABLE inputs)
  set(out ${KAVRO_GEN_DIR}/${lib}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND kavro_embed_assets ${out} ${symbol} ${root} ${files}
    DEPENDS kavro_embed_assets ${inputs}
    COMMENT "Embedding ${root}"
    VERBATIM)
  add_library(${lib} STATIC ${out})
  target_link_libraries(${lib} PUBLIC kavro_platform_desktop)
endfunction()
