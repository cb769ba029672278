# Build-time settings.  Release builds take these defaults; test builds
# set their own values.  Nothing at run time can change them.
set(KAVRO_API_BASE_URL "https://api.kavro.example" CACHE STRING "Base URL of the service's API")
set(KAVRO_PANEL_URL "https://panel.kavro.example" CACHE STRING "The service's web panel")
set(KAVRO_SITE_URL "https://kavro.example" CACHE STRING "The service's web site")
set(KAVRO_ECHO_URL "https://ip.kavro.example" CACHE STRING "Public-IP echo endpoint")
set(KAVRO_DEFAULT_RELAYS "192.0.2.53,198.51.100.53" CACHE STRING "The two built-in relay IPv4 addresses, used when no list is set")
set(KAVRO_OTHER_RELAYS "203.0.113.53,203.0.113.54" CACHE STRING "Two further built-in relay addresses, recognised as relays")
set(KAVRO_PROBE_DOMAIN "probe.kavro.example" CACHE STRING "Domain the relays answer for the relay probe")
