#pragma once
// A fixture: a frontend header put on the public list.
