# The release's version, which the packages, archives, images and the source
# archive carry in their names and metadata: the program's own version (the
# project's VERSION, which the program shows and which stays as it is), then
# "-" and the number of the release from the second release of that version
# on: 1.0.0.0, 1.0.0.0-2, 1.0.0.0-3, ... Each release's files are thus newer
# than the last one's, for apt as for people, although the program's version
# is the same.
#
# It is the version of the newest entry of packaging/changelog, the Debian
# package's change log, so that the release's entry there sets it:
#   tavroctl (1.0.0.0-2) unstable; urgency=medium
# Sets TAVRO_RELEASE_VERSION, and TAVRO_RELEASE_NUMBER to the part after "-"
# (empty for the first release). Stops the configuration when that entry does
# not name the program's version.
include_guard(GLOBAL)

set(tavro_changelog_file ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tavro_changelog_file})
file(STRINGS ${tavro_changelog_file} tavro_changelog_head LIMIT_COUNT 1)
if(NOT tavro_changelog_head MATCHES "^tavroctl \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: its first line names no version: ${tavro_changelog_head}")
endif()
set(TAVRO_RELEASE_VERSION ${CMAKE_MATCH_1})
string(REPLACE "." "\\." tavro_program_version_pattern "${PROJECT_VERSION}")
if(NOT TAVRO_RELEASE_VERSION MATCHES "^${tavro_program_version_pattern}(-([1-9][0-9]*))?$")
  message(FATAL_ERROR "packaging/changelog: the newest entry is ${TAVRO_RELEASE_VERSION}, neither TavroCtl's "
                      "version ${PROJECT_VERSION} nor a release of it (${PROJECT_VERSION}-N)")
endif()
set(TAVRO_RELEASE_NUMBER "${CMAKE_MATCH_2}")
