#include "tests/support/chain.hpp"
// A test of another module that reaches the internals through shared headers.
