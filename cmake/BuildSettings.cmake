# Build-time settings.  Release builds take these defaults; test builds
# set their own values.  Nothing at run time can change them.
set(KAVRO_API_BASE_URL "https://api.kavro.example" CACHE STRING "Base URL of the service's API")
set(KAVRO_PANEL_URL "https://panel.kavro.example" CACHE STRING "The service's web panel")
set(KAVRO_SITE_URL "https://kavro.example" CACHE STRING "The service's web site")
set(KAVRO_ECHO_URL "https://ip.kavro.example" CACHE STRING "Public-IP echo endpoint")
set(KAVRO_DEFAULT_RELAYS "192.0.2.53,198.51.100.53" CACHE STRING "The two built-in relay IPv4 addresses, used when no list is set")
set(KAVRO_OTHER_RELAYS "203.0.113.53,203.0.113.54" CACHE STRING "Two further built-in relay addresses, recognised as relays")
set(KAVRO_PROBE_DOMAIN "probe.kavro.example" CACHE STRING "Domain the relays answer for the relay probe")

# The pages carry the panel and site addresses as written and open only
# https addresses on their hosts (the client's own referral links too): an
# https origin with a lower-case host name and no port, user or trailing
# slash, then at most a path of plain characters.
foreach(setting KAVRO_PANEL_URL KAVRO_SITE_URL)
  if(NOT ${setting} MATCHES "^https://[a-z0-9]([a-z0-9.-]*[a-z0-9])?(/[A-Za-z0-9._~-]+)*$")
    message(FATAL_ERROR "${setting} is \"${${setting}}\": it must be https:// and a lower-case host name, "
                        "optionally followed by a path, without a port, a user or a slash at the end")
  endif()
endforeach()
# Their hosts: the service's links that the client keeps are on these.
string(REGEX REPLACE "^https://([^/]+).*$" "\\1" KAVRO_PANEL_HOST "${KAVRO_PANEL_URL}")
string(REGEX REPLACE "^https://([^/]+).*$" "\\1" KAVRO_SITE_HOST "${KAVRO_SITE_URL}")

# The build-time tools (the page embedder, the icon drawer) run inside
# every build, a sanitizer's too, and every source of the libraries above
# waits for what they make: optimised in a debug build as well, or
# compressing the pages and drawing the icons take many seconds.
set(KAVRO_TOOL_OPTIMIZE $<$<CONFIG:Debug>:-O2>)
