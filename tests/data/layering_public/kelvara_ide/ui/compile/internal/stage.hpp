#pragma once
// A stage behind the face, for the module itself.
