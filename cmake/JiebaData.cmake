# Builds resources/zh/jieba/jieba.dict.bin, the binary dictionary and tagger
# tables of the jieba segmenter, from Debian's python3-jieba data at build time
# (scripts/make_jieba_data.py, python3 standard library only).
if(NOT DEFINED KELVARA_DATA_OUTPUT_DIR)
  set(KELVARA_DATA_OUTPUT_DIR "${CMAKE_BINARY_DIR}/share/kelvara")
endif()
if(NOT DEFINED KELVARA_INSTALL_DATADIR)
  include(GNUInstallDirs)
  set(KELVARA_INSTALL_DATADIR "${CMAKE_INSTALL_DATAROOTDIR}/kelvara")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELVARA_JIEBA_SOURCE_DIR "/usr/lib/python3/dist-packages/jieba" CACHE PATH
  "Folder of python3-jieba holding dict.txt and finalseg/")
set(KELVARA_JIEBA_INPUTS
  "${KELVARA_JIEBA_SOURCE_DIR}/dict.txt"
  "${KELVARA_JIEBA_SOURCE_DIR}/finalseg/prob_start.py"
  "${KELVARA_JIEBA_SOURCE_DIR}/finalseg/prob_trans.py"
  "${KELVARA_JIEBA_SOURCE_DIR}/finalseg/prob_emit.py")
foreach(input IN LISTS KELVARA_JIEBA_INPUTS)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "jieba data not found: ${input} "
      "(install python3-jieba, e.g. scripts/install-deps.sh, or set KELVARA_JIEBA_SOURCE_DIR)")
  endif()
endforeach()

set(KELVARA_JIEBA_RESOURCE "${KELVARA_DATA_OUTPUT_DIR}/resources/zh/jieba/jieba.dict.bin")
add_custom_command(OUTPUT "${KELVARA_JIEBA_RESOURCE}"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/scripts/make_jieba_data.py"
          --jieba-dir "${KELVARA_JIEBA_SOURCE_DIR}" --output "${KELVARA_JIEBA_RESOURCE}"
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/make_jieba_data.py" ${KELVARA_JIEBA_INPUTS}
  COMMENT "Building the jieba dictionary resource"
  VERBATIM)
add_custom_target(kelvara_jieba_data DEPENDS "${KELVARA_JIEBA_RESOURCE}")
add_dependencies(kelvara kelvara_jieba_data)
if(TARGET kelvara_data)
  add_dependencies(kelvara_data kelvara_jieba_data)
endif()

install(FILES "${KELVARA_JIEBA_RESOURCE}"
  DESTINATION "${KELVARA_INSTALL_DATADIR}/resources/zh/jieba")
