# The pages: ui/ is built (content-hashed asset names) into ${PROJECT_BINARY_DIR}/pages/dist and
# compiled, brotli-compressed, into the static library brindlex_assets (brindlex::EMBEDDED_ASSETS).
# ${PROJECT_BINARY_DIR}/pages/asset-manifest.json names every built file for the tests.
file(GLOB_RECURSE BRINDLEX_UI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/*)

add_executable(brindlex_asset_gen ${PROJECT_SOURCE_DIR}/tools/asset_gen/asset_gen.cpp)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
target_link_libraries(brindlex_asset_gen PRIVATE brindlex_embedded_config PkgConfig::BROTLI PkgConfig::CRYPTO PkgConfig::GDK_PIXBUF
  nlohmann_json::nlohmann_json)

set(BRINDLEX_PAGES_DIR ${PROJECT_BINARY_DIR}/pages)
set(BRINDLEX_DIST_DIR ${BRINDLEX_PAGES_DIR}/dist)
set(BRINDLEX_ASSET_MANIFEST ${BRINDLEX_PAGES_DIR}/asset-manifest.json)
# The default window icon: the application icon's 32 x 32 image, decoded here.
set(BRINDLEX_WINDOW_ICON ${PROJECT_SOURCE_DIR}/icons/32x32.png)
set(BRINDLEX_ICON_DEPENDS)
if(EXISTS ${BRINDLEX_WINDOW_ICON})
  set(BRINDLEX_ICON_DEPENDS ${BRINDLEX_WINDOW_ICON})
endif()
add_custom_command(
  OUTPUT ${BRINDLEX_PAGES_DIR}/embedded_assets.cpp ${BRINDLEX_ASSET_MANIFEST}
  COMMAND brindlex_asset_gen --ui ${PROJECT_SOURCE_DIR}/ui --dist ${BRINDLEX_DIST_DIR}
          --source ${BRINDLEX_PAGES_DIR}/embedded_assets.cpp --manifest ${BRINDLEX_ASSET_MANIFEST} --icon ${BRINDLEX_WINDOW_ICON}
  DEPENDS brindlex_asset_gen ${BRINDLEX_UI_SOURCES} ${BRINDLEX_ICON_DEPENDS}
  COMMENT "Building the pages and their asset table"
  VERBATIM)

add_library(brindlex_assets STATIC ${BRINDLEX_PAGES_DIR}/embedded_assets.cpp)
target_link_libraries(brindlex_assets PUBLIC brindlex_embedded_config)
target_compile_definitions(brindlex_assets INTERFACE BRINDLEX_ASSET_MANIFEST="${BRINDLEX_ASSET_MANIFEST}")

# The program layer hands EMBEDDED_ASSETS to generate_context, so everything that links it
# needs the table after it on the link line.
if(TARGET brindlex_program)
  target_link_libraries(brindlex_program PUBLIC brindlex_assets)
endif()
