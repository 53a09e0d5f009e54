# Copies the built front end (UI_DIST) into the bundle (DEST), for the daemon to serve to
# browsers; what is there already is replaced.
if(NOT EXISTS "${UI_DIST}/index.html")
  message(FATAL_ERROR "The bundle carries the built web front end, and ${UI_DIST} has no index.html.\n"
                      "Build the front end first: (cd ui && npm ci && npm run build)")
endif()
file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
file(COPY "${UI_DIST}/" DESTINATION "${DEST}")
