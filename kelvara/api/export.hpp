#pragma once
// The engine library hides its symbols unless they are marked here: KELVARA_API
// names what programs linked against libkelvara (the studio, the command line,
// plug-ins) may call. A marked class exports its members, its type
// information and its virtual table, so exceptions and interfaces keep one
// identity on both sides of the library.
#define KELVARA_API __attribute__((visibility("default")))
