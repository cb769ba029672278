# The desktop side of the platform layer: the build-time asset tool and
# the embedded front-end.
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
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

set(KAVRO_WEB_FILES
  index.html js/app.js js/bridge.js style.css tray.html js/tray.js
  pet.html pet.css js/pet.js mascot/mqp4-mascot.js)
kavro_embed_assets(kavro_web_assets ASSET_TABLE ${PROJECT_SOURCE_DIR}/web ${KAVRO_WEB_FILES})
target_link_libraries(kavro_platform PUBLIC kavro_web_assets)
