# Runs font_preview --glyph-text into OUTPUT and fails unless the result is the file REVIEWED.
execute_process(COMMAND ${TOOL} --glyph-text ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "font_preview --glyph-text ${OUTPUT} failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${REVIEWED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the glyph text of the font (${OUTPUT}) differs from the reviewed picture "
                      "(${REVIEWED}): review the glyphs that changed, then replace the picture")
endif()
