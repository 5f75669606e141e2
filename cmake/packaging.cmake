# What the installers say about the product, from its one source: the project's version and the
# configuration record's package description. scripts/package.sh reads the generated file.
file(READ ${CMAKE_SOURCE_DIR}/app.config.json zelk_package_config)
string(JSON ZELK_PACKAGE_DESCRIPTION GET "${zelk_package_config}" package description)
configure_file(${CMAKE_SOURCE_DIR}/packaging/product.txt.in ${CMAKE_BINARY_DIR}/packaging/product.txt @ONLY)

# The browser policy that lets the POS pages reach the label agent from the shop's own Chrome,
# Chromium or Edge without the local network prompt, in the policy's URL pattern syntax: the POS
# origin, and the pages under the shared hosting domain ("[*.]" stands for that domain and any of
# its subdomains; the syntax has no form for the subdomains alone).
if(NOT ZELK_SHARED_HOST_SUFFIX MATCHES "^\\.[^.]")
  message(FATAL_ERROR "ZELK_SHARED_HOST_SUFFIX must start with one dot: '${ZELK_SHARED_HOST_SUFFIX}'")
endif()
string(SUBSTRING "${ZELK_SHARED_HOST_SUFFIX}" 1 -1 zelk_shared_domain)
set(ZELK_POLICY_POS_PATTERN "https://${ZELK_POS_HOST}")
set(ZELK_POLICY_SHARED_PATTERN "https://[*.]${zelk_shared_domain}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/browser-policy.json.in
               ${CMAKE_BINARY_DIR}/packaging/browser-policy.json @ONLY)
foreach(reg_file browser-policy browser-policy-undo)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/${reg_file}.reg.in
                 ${CMAKE_BINARY_DIR}/packaging/${reg_file}.reg @ONLY NEWLINE_STYLE CRLF)
endforeach()
