// Core may not reach the plug-in interfaces above it.
#include "kelvara/plugin/i.hpp"
