// ProviderRegistry is a class template; its whole body lives in the header.
// This unit checks that the header stands on its own.
#include "kelvara_ide/core/providers.hpp"
