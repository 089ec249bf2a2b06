// A shared test header that reaches internals only through another one.
#include "support/packed.hpp"
