#pragma once
// The resources package at one include: themes and the theme registry.
#include "kelvara_ide/resources/theme.hpp"           // IWYU pragma: export
#include "kelvara_ide/resources/theme_registry.hpp"  // IWYU pragma: export
