# An asset joined from parts (KEY=PART,PART) is embedded exactly as the
# same bytes in one file would be, script hash included; a missing part
# stops the tool.
#   cmake -DTOOL=<kavro_embed_assets> -DWORK=<scratch folder> -P embed_joined_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/parts ${WORK}/whole/js)
file(WRITE ${WORK}/parts/open.js "(function () {\n  'use strict';\n")
file(WRITE ${WORK}/parts/body.js "  var a = 'ب‌ی';\n  console.log(a);\n")
file(WRITE ${WORK}/parts/close.js "})();\n")
file(WRITE ${WORK}/whole/js/app.js "(function () {\n  'use strict';\n  var a = 'ب‌ی';\n  console.log(a);\n})();\n")

execute_process(COMMAND ${TOOL} ${WORK}/joined.cpp SYM ${WORK}/parts js/app.js=open.js,body.js,close.js
  RESULT_VARIABLE joined_rc)
execute_process(COMMAND ${TOOL} ${WORK}/whole.cpp SYM ${WORK}/whole js/app.js RESULT_VARIABLE whole_rc)
if(NOT joined_rc EQUAL 0 OR NOT whole_rc EQUAL 0)
  message(FATAL_ERROR "the tool failed: joined ${joined_rc}, whole ${whole_rc}")
endif()
file(READ ${WORK}/joined.cpp joined)
file(READ ${WORK}/whole.cpp whole)
if(NOT joined STREQUAL whole)
  message(FATAL_ERROR "the joined asset differs from the same bytes in one file")
endif()

execute_process(COMMAND ${TOOL} ${WORK}/missing.cpp SYM ${WORK}/parts js/app.js=open.js,gone.js
  RESULT_VARIABLE missing_rc ERROR_VARIABLE missing_err)
if(missing_rc EQUAL 0 OR NOT missing_err MATCHES "gone.js")
  message(FATAL_ERROR "a missing part was not refused by name (${missing_rc}: ${missing_err})")
endif()
# A fill writes the value in place of every mark it names, and of no other.
file(WRITE ${WORK}/marks/js/site.js "var a = '@KAVRO_A@'; var b = '@KAVRO_A@/x'; var c = '@KAVRO_C@';\n")
file(WRITE ${WORK}/filled/js/site.js "var a = 'https://a.test/@KAVRO_A@'; var b = 'https://a.test/@KAVRO_A@/x'; var c = '@KAVRO_C@';\n")
execute_process(COMMAND ${TOOL} ${WORK}/marks.cpp SYM ${WORK}/marks "@KAVRO_A@=https://a.test/@KAVRO_A@" js/site.js
  RESULT_VARIABLE marks_rc)
execute_process(COMMAND ${TOOL} ${WORK}/filled.cpp SYM ${WORK}/filled js/site.js RESULT_VARIABLE filled_rc)
file(READ ${WORK}/marks.cpp marks)
file(READ ${WORK}/filled.cpp filled)
if(NOT marks_rc EQUAL 0 OR NOT filled_rc EQUAL 0 OR NOT marks STREQUAL filled)
  message(FATAL_ERROR "the marks were not filled as given (${marks_rc}, ${filled_rc})")
endif()
file(REMOVE_RECURSE ${WORK})
