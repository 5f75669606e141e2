# What the installers say about the product, from its one source: the project's version and the
# configuration record's package description. scripts/package.sh reads the generated file.
file(READ ${CMAKE_SOURCE_DIR}/app.config.json zelk_package_config)
string(JSON ZELK_PACKAGE_DESCRIPTION GET "${zelk_package_config}" package description)
configure_file(${CMAKE_SOURCE_DIR}/packaging/product.txt.in ${CMAKE_BINARY_DIR}/packaging/product.txt @ONLY)
