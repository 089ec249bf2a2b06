# Builds resources/zh/pinyin/pinyin.bin under the data output folder from
# Debian's Unihan readings (unicode-data), the terra pinyin phrase table
# (rime-data-terra-pinyin, converted to simplified characters with opencc) and
# jieba's word list (python3-jieba), plus our own rules in
# kelvara/resources/zh/pinyin. Included from kelvara/CMakeLists.txt after the
# `kelvara` target exists.
if(NOT DEFINED KELVARA_DATA_OUTPUT_DIR)
  set(KELVARA_DATA_OUTPUT_DIR "${CMAKE_BINARY_DIR}/share/kelvara")
endif()
if(NOT DEFINED KELVARA_INSTALL_DATADIR)
  set(KELVARA_INSTALL_DATADIR "share/kelvara")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KELVARA_OPENCC opencc REQUIRED)

set(KELVARA_UNIHAN_READINGS "/usr/share/unicode/Unihan_Readings.txt.bz2"
  CACHE FILEPATH "Unihan_Readings.txt.bz2 (Debian package unicode-data)")
set(KELVARA_TERRA_PINYIN "/usr/share/rime-data/terra_pinyin.dict.yaml"
  CACHE FILEPATH "terra_pinyin.dict.yaml (Debian package rime-data-terra-pinyin)")
set(KELVARA_JIEBA_DICT "/usr/lib/python3/dist-packages/jieba/dict.txt"
  CACHE FILEPATH "jieba's dict.txt (Debian package python3-jieba)")
foreach(input IN ITEMS KELVARA_UNIHAN_READINGS KELVARA_TERRA_PINYIN KELVARA_JIEBA_DICT)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "${input} not found at ${${input}}; run scripts/install-deps.sh")
  endif()
endforeach()

set(KELVARA_PINYIN_RULES_DIR "${PROJECT_SOURCE_DIR}/kelvara/resources/zh/pinyin")
set(KELVARA_PINYIN_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/make_pinyin_data.py")
set(KELVARA_PINYIN_BIN "${KELVARA_DATA_OUTPUT_DIR}/resources/zh/pinyin/pinyin.bin")

add_custom_command(OUTPUT "${KELVARA_PINYIN_BIN}"
  COMMAND "${Python3_EXECUTABLE}" "${KELVARA_PINYIN_SCRIPT}"
    --unihan "${KELVARA_UNIHAN_READINGS}"
    --terra "${KELVARA_TERRA_PINYIN}"
    --jieba "${KELVARA_JIEBA_DICT}"
    --rules "${KELVARA_PINYIN_RULES_DIR}"
    --output "${KELVARA_PINYIN_BIN}"
    --opencc "${KELVARA_OPENCC}"
  DEPENDS "${KELVARA_PINYIN_SCRIPT}"
    "${KELVARA_PINYIN_RULES_DIR}/rules.tsv"
    "${KELVARA_PINYIN_RULES_DIR}/phrases.tsv"
    "${KELVARA_UNIHAN_READINGS}" "${KELVARA_TERRA_PINYIN}" "${KELVARA_JIEBA_DICT}"
  COMMENT "Building pinyin data ${KELVARA_PINYIN_BIN}"
  VERBATIM)
add_custom_target(kelvara_pinyin_data DEPENDS "${KELVARA_PINYIN_BIN}")
add_dependencies(kelvara kelvara_pinyin_data)
# The general data copy runs first, so that it never lays older files over ours.
if(TARGET kelvara_data)
  add_dependencies(kelvara_pinyin_data kelvara_data)
endif()

install(FILES "${KELVARA_PINYIN_BIN}"
  DESTINATION "${KELVARA_INSTALL_DATADIR}/resources/zh/pinyin")
install(FILES "${KELVARA_PINYIN_RULES_DIR}/LICENSE" "${KELVARA_PINYIN_RULES_DIR}/SOURCES"
  "${KELVARA_PINYIN_RULES_DIR}/rules.tsv" "${KELVARA_PINYIN_RULES_DIR}/phrases.tsv"
  DESTINATION "${KELVARA_INSTALL_DATADIR}/resources/zh/pinyin")
