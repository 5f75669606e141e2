# Label names in five scripts drawn as pictures and read back by OCR (tesseract with its Debian
# language packs and the fonts from scripts/setup.sh test). The Windows build, under Wine, is read
# back for the scripts Wine's own fonts hold: Latin with accents and Cyrillic; of the fitted lines,
# the separator and the long right-to-left name (Wine's DirectWrite shapes Arabic and lays it out
# from the right), not the long CJK name (Wine has no CJK font and draws empty boxes).
if(WIN32)
  set(ZELK_TEXT_PICTURE_SCRIPTS latin-cyrillic)
  set(ZELK_TEXT_PICTURE_RUNNER wine)
else()
  set(ZELK_TEXT_PICTURE_SCRIPTS all)
endif()
add_test(NAME program.text_pictures
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/text_pictures.py ${CMAKE_BINARY_DIR}/test-tmp/text_pictures
                 ${ZELK_TEXT_PICTURE_SCRIPTS} ${ZELK_TEXT_PICTURE_RUNNER} $<TARGET_FILE:zelk>)
set_tests_properties(program.text_pictures PROPERTIES TIMEOUT 600)
