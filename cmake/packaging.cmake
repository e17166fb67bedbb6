# Debian packages from the install components (scripts/package.sh drives this): the
# runtime library named after its SONAME, its -dev package and the tools. Files are
# stripped (CPACK_STRIP_FILES); there are no -dbgsym packages.
include(${PROJECT_SOURCE_DIR}/module/exports.cmake)
string(TOLOWER "lib${PROJECT_NAME}${PROJECT_VERSION_MAJOR}" g711_runtime_package)
string(TOLOWER "lib${PROJECT_NAME}-dev" g711_dev_package)
set(g711_tools_package g711-tools)
set(g711_exact "${g711_runtime_package} (= ${PROJECT_VERSION})")
set(g711_packages ${g711_runtime_package} ${g711_dev_package} ${g711_tools_package})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrom-audio-g711)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KestromAudioG711EVC authors")
set(CPACK_PACKAGE_CONTACT "The KestromAudioG711EVC authors <g711@kestrom-audio.example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# g711 links the library built beside it, which no installed package provides yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/module)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${g711_runtime_package})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "G.711 A-law codec, file conversion and sound recording library
KestromAudioG711EVC encodes and decodes G.711 A-law and mu-law audio in memory,
converts raw PCM files to A-law and back to WAV, and records the default ALSA
capture device into a WAV file, behind a plain C interface.

This package holds the shared library.")
# The control files made in the build tree: the shlibs file and ldconfig's trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/packaging/shlibs ${PROJECT_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${g711_dev_package})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${g711_exact})
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "G.711 A-law codec library: development files
KestromAudioG711EVC encodes and decodes G.711 A-law and mu-law audio in memory,
converts raw PCM files to A-law and back to WAV, and records sound, behind a
plain C interface.

This package holds the header, the pkg-config file and the CMake package.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${g711_tools_package})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ${g711_exact})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool to encode, decode, record and convert G.711 audio
g711 encodes raw PCM into G.711 A-law and decodes it into WAV through the
KestromAudioG711EVC library, records the sound card into WAV, and converts any
audio file libsndfile reads to telephony G.711 and back.")

# Each package's copyright and changelog (changelog.gz: a package whose version has no
# Debian revision is a native one); the changelog's date is the build's fixed one.
set(g711_maintainer "${CPACK_PACKAGE_CONTACT}")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(g711_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  set(g711_epoch 0)
endif()
execute_process(COMMAND date -u -R -d @${g711_epoch} OUTPUT_VARIABLE g711_changelog_date
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(CONFIGURE OUTPUT packaging/changelog CONTENT "kestrom-audio-g711 (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${g711_maintainer}  ${g711_changelog_date}
")
add_custom_command(OUTPUT packaging/changelog.gz
  COMMAND gzip -n -9 -c changelog > changelog.gz
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(g711_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
# Lintian's overrides, each with its reason, go where lintian reads them.
foreach(component package IN ZIP_LISTS CPACK_COMPONENTS_ALL g711_packages)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${component}
      EXCLUDE_FROM_ALL)
  endif()
endforeach()
file(CONFIGURE OUTPUT packaging/shlibs CONTENT
  "libKestromAudioG711EVC ${PROJECT_VERSION_MAJOR} ${g711_runtime_package} (>= ${G711_EXPORTS_SINCE})\n")
file(CONFIGURE OUTPUT packaging/triggers CONTENT "activate-noawait ldconfig\n")

# g711-tools has one name and version, so it never goes out without a command: cpack
# refuses a tool built without any of its parts, naming what to install. (A plain build
# without them still builds and installs.)
get_target_property(g711_definitions g711 COMPILE_DEFINITIONS)
set(g711_missing_parts "")
if(NOT TARGET ALSA::ALSA)
  list(APPEND g711_missing_parts "record is missing: install libasound2-dev")
endif()
if(NOT "G711_HAVE_CONVERT" IN_LIST g711_definitions)
  list(APPEND g711_missing_parts "convert is missing: install libsndfile1-dev libsoxr-dev")
endif()
if(NOT "G711_HAVE_RTP" IN_LIST g711_definitions)
  list(APPEND g711_missing_parts "rtp is missing: install libpcap-dev")
endif()
if(g711_missing_parts)
  list(JOIN g711_missing_parts "; " g711_missing_text)
  message(STATUS "${g711_tools_package} cannot be packaged from this build: ${g711_missing_text}")
  set(g711_package_check "message(FATAL_ERROR \"${g711_tools_package}: ${g711_missing_text}\")\n")
else()
  set(g711_package_check "")
endif()
file(CONFIGURE OUTPUT packaging/check.cmake CONTENT "${g711_package_check}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/check.cmake)

include(CPack)
