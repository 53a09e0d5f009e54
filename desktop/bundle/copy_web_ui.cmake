# Copies the built front end (UI_DIST) into the bundle (DEST), or the placeholder page
# when the front end has not been built; what is there already is replaced.
if(EXISTS "${UI_DIST}/index.html")
  set(source "${UI_DIST}")
else()
  set(source "${PLACEHOLDER}")
endif()
file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
file(COPY "${source}/" DESTINATION "${DEST}")
