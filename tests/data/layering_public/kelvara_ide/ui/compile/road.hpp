#pragma once
// The face of a module with internals.
