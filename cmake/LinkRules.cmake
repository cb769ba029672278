# The layering of the program's own libraries, written once: every link
# from one kavro_* library of the program to another must be listed here,
# with the reason it may exist.  The configure step refuses any other
# (kavro_check_link_graph in cmake/LinkGraph.cmake); so does a link from a
# library of the program to one of the tests'.
#
#   app                              the composition root
#   api | dns | watch | shell | pet  side by side, never linking each other
#   state                            what everyone reads
#   platform: base, http, desktop    our layer over the system
#
# Where a lower library needs a higher one, app passes it an interface or a
# callback instead of a link.
#
# kavro_allow_link(LIBRARY DEPENDENCY REASON): LIBRARY may link DEPENDENCY.
function(kavro_allow_link lib dep reason)
  if(NOT reason)
    message(FATAL_ERROR "kavro_allow_link(${lib} ${dep}): say why the link may exist")
  endif()
  set_property(GLOBAL APPEND PROPERTY KAVRO_ALLOWED_LINKS "${lib}>${dep}")
endfunction()

kavro_allow_link(kavro_platform_base kavro_asio
  "Asio is the runtime under everything")
kavro_allow_link(kavro_pch_base kavro_asio
  "the shared precompiled header holds Asio")
kavro_allow_link(kavro_platform_http kavro_platform_base
  "the HTTPS client runs on the runtime and logs")
kavro_allow_link(kavro_platform_desktop kavro_platform_base
  "windows, D-Bus and the tray run on the runtime and log")
kavro_allow_link(kavro_state kavro_platform_base
  "records are read and written with the base layer's files, text and results")
kavro_allow_link(kavro_api kavro_platform_base
  "requests run on the runtime")
kavro_allow_link(kavro_api kavro_platform_http
  "the service is reached over HTTPS")
kavro_allow_link(kavro_api kavro_state
  "replies are stored in the shared state")
kavro_allow_link(kavro_dns kavro_platform_base
  "programs run on the blocking pool, the DNS wire format")
kavro_allow_link(kavro_dns kavro_state
  "the backend implements the state's DnsBackend and reads the relay list")
kavro_allow_link(kavro_watch kavro_platform_base
  "periodic tasks run on the runtime")
kavro_allow_link(kavro_watch kavro_platform_http
  "the IP echo and release checks are HTTPS requests")
kavro_allow_link(kavro_watch kavro_platform_desktop
  "notices are shown as desktop notifications")
kavro_allow_link(kavro_watch kavro_state
  "the watchers read and update the shared state")
kavro_allow_link(kavro_shell kavro_platform_desktop
  "the windows and the tray are desktop widgets")
kavro_allow_link(kavro_shell kavro_state
  "the tray's mascot item reads the shared state")
kavro_allow_link(kavro_pet kavro_platform_base
  "the mascot's timers run on the runtime")
kavro_allow_link(kavro_pet kavro_platform_desktop
  "the mascot lives in an overlay window")
kavro_allow_link(kavro_web_assets kavro_platform_desktop
  "the embedded pages are an asset table of the asset scheme")
kavro_allow_link(kavro_app kavro_platform_base
  "the composition root knows every library")
kavro_allow_link(kavro_app kavro_platform_desktop
  "the composition root knows every library")
kavro_allow_link(kavro_app kavro_state
  "the composition root knows every library")
kavro_allow_link(kavro_app kavro_api
  "the composition root knows every library")
kavro_allow_link(kavro_app kavro_dns
  "the composition root knows every library")
kavro_allow_link(kavro_app kavro_watch
  "the composition root knows every library")
kavro_allow_link(kavro_app kavro_shell
  "the composition root knows every library")
kavro_allow_link(kavro_app kavro_pet
  "the composition root knows every library")
kavro_allow_link(kavro_app kavro_web_assets
  "the composition root serves the pages")

# kavro_link_refusal(LIB DEP OUT): OUT is empty when LIB may link DEP, else
# the sentence that says why not.  Libraries of the tests (TEST_LIBS) may
# link anything of the program's; nothing of the program may link them.
function(kavro_link_refusal lib dep test_libs out)
  set(${out} "" PARENT_SCOPE)
  if(lib IN_LIST test_libs)
    return()
  endif()
  if(dep IN_LIST test_libs)
    set(${out} "${lib} links ${dep}, a library of the tests" PARENT_SCOPE)
    return()
  endif()
  get_property(allowed GLOBAL PROPERTY KAVRO_ALLOWED_LINKS)
  if("${lib}>${dep}" IN_LIST allowed)
    return()
  endif()
  set(${out} "${lib} links ${dep}, which the layering does not allow" PARENT_SCOPE)
endfunction()
