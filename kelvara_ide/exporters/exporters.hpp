#pragma once
// The exporters module at a glance: the braille and tactile contracts, the
// payload, both process-wide registries and their discovery. The built-in
// formats live in builtin/ and graphic_builtin/ and are reached only through
// discovery.
#include "kelvara_ide/exporters/graphic_registry.hpp"
#include "kelvara_ide/exporters/registry.hpp"
