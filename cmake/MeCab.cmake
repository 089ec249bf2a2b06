# MeCab, the morphological engine behind the Japanese analyzers "janome"
# (with mecab-ipadic-utf8) and "fugashi" (with unidic-mecab). Debian's
# libmecab-dev ships no pkg-config file, so the header and library are
# searched directly; mecab-config names the library folder when present.
find_program(MECAB_CONFIG mecab-config)
set(_kelvara_mecab_hints "")
if(MECAB_CONFIG)
  execute_process(COMMAND "${MECAB_CONFIG}" --libs-only-L
    OUTPUT_VARIABLE _kelvara_mecab_libdir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE "^-L" "" _kelvara_mecab_libdir "${_kelvara_mecab_libdir}")
  list(APPEND _kelvara_mecab_hints "${_kelvara_mecab_libdir}")
endif()
find_path(MECAB_INCLUDE_DIR mecab.h REQUIRED)
find_library(MECAB_LIBRARY NAMES mecab HINTS ${_kelvara_mecab_hints} REQUIRED)
if(NOT TARGET MeCab::MeCab)
  add_library(MeCab::MeCab UNKNOWN IMPORTED)
  set_target_properties(MeCab::MeCab PROPERTIES
    IMPORTED_LOCATION "${MECAB_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${MECAB_INCLUDE_DIR}")
endif()
# The engine compiles against the header only and opens the library itself
# when a Japanese analyzer first needs it (frontend/ja/adapters/mecab.cpp),
# so that runs without Japanese do not load and bind it at start.
if(NOT TARGET MeCab::Headers)
  add_library(MeCab::Headers INTERFACE IMPORTED)
  set_target_properties(MeCab::Headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MECAB_INCLUDE_DIR}")
endif()
