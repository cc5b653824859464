# The web service's hosts: scheme, host and port of its API, its public site and the maker's site.
# The default build points all three at the stand-in service on loopback, so that a fresh checkout
# works on one machine; a production build sets them at configure time.
set(ORVO_API_BASE "http://localhost:8742" CACHE STRING "The web service's API host")
set(ORVO_PUBLIC_SITE "http://localhost:8742" CACHE STRING "The web service's public site (studio, share links)")
set(ORVO_MAKER_SITE "http://localhost:8742" CACHE STRING "The maker's site (the sign-in page)")
