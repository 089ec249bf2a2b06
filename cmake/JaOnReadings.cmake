# Builds resources/ja/on_readings.txt under the data output folder from
# Debian's Unihan readings (unicode-data): the Sino-Japanese readings of the
# kanji, which the Japanese frontend reads to tell a word of two kanji read
# by them from a native one. Included from kelvara/CMakeLists.txt after the
# `kelvara` target exists.
if(NOT DEFINED KELVARA_DATA_OUTPUT_DIR)
  set(KELVARA_DATA_OUTPUT_DIR "${CMAKE_BINARY_DIR}/share/kelvara")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELVARA_UNIHAN_READINGS "/usr/share/unicode/Unihan_Readings.txt.bz2"
  CACHE FILEPATH "Unihan_Readings.txt.bz2 (Debian package unicode-data)")
if(NOT EXISTS "${KELVARA_UNIHAN_READINGS}")
  message(FATAL_ERROR "KELVARA_UNIHAN_READINGS not found at ${KELVARA_UNIHAN_READINGS}; run scripts/install-deps.sh")
endif()

set(KELVARA_JA_ON_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/make_ja_on_readings.py")
set(KELVARA_JA_ON_READINGS "${KELVARA_DATA_OUTPUT_DIR}/resources/ja/on_readings.txt")
add_custom_command(OUTPUT "${KELVARA_JA_ON_READINGS}"
  COMMAND "${Python3_EXECUTABLE}" "${KELVARA_JA_ON_SCRIPT}"
    --unihan "${KELVARA_UNIHAN_READINGS}"
    --output "${KELVARA_JA_ON_READINGS}"
  DEPENDS "${KELVARA_JA_ON_SCRIPT}" "${KELVARA_UNIHAN_READINGS}"
  COMMENT "Building the on readings of the kanji ${KELVARA_JA_ON_READINGS}"
  VERBATIM)
add_custom_target(kelvara_ja_on_readings DEPENDS "${KELVARA_JA_ON_READINGS}")
add_dependencies(kelvara kelvara_ja_on_readings)
# The general data copy runs first, so that it never lays older files over ours.
if(TARGET kelvara_data)
  add_dependencies(kelvara_ja_on_readings kelvara_data)
endif()
