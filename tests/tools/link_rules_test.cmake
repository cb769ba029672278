# The layering's rule table (cmake/LinkRules.cmake): the links the program
# has are allowed, the ones it must never have are refused.
# Run: cmake -DRULES=<source>/cmake/LinkRules.cmake -P link_rules_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${RULES})

set(test_libs kavro_fake_service_lib kavro_test_support)
set(cases
  # library               dependency              allowed
  kavro_platform_http     kavro_platform_base     yes
  kavro_api               kavro_state             yes
  kavro_watch             kavro_platform_desktop  yes
  kavro_app               kavro_pet               yes
  kavro_fake_service_lib  kavro_api               yes
  kavro_watch             kavro_api               no
  kavro_api               kavro_dns               no
  kavro_shell             kavro_pet               no
  kavro_pet               kavro_watch             no
  kavro_dns               kavro_app               no
  kavro_state             kavro_api               no
  kavro_platform_base     kavro_state             no
  kavro_platform_http     kavro_platform_desktop  no
  kavro_api               kavro_fake_service_lib  no)
set(failures 0)
while(cases)
  list(POP_FRONT cases lib dep want)
  kavro_link_refusal(${lib} ${dep} "${test_libs}" why)
  if(want STREQUAL "yes" AND why)
    message(SEND_ERROR "${lib} -> ${dep} should be allowed: ${why}")
    math(EXPR failures "${failures} + 1")
  elseif(want STREQUAL "no" AND NOT why)
    message(SEND_ERROR "${lib} -> ${dep} should be refused")
    math(EXPR failures "${failures} + 1")
  endif()
endwhile()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} link rules wrong")
endif()
message("link rules: every case as expected")
