#pragma once
// The version marker: the tag followed at once by the dotted version and a NUL, compiled into a
// program file so that its version can be read from the file alone. The tag alone also sits in the
// binary (the search for it uses it), which is why a find only counts when a version follows.
#ifndef ZEMPLO_VERSION
#error "ZEMPLO_VERSION must name the build's version"
#endif

#define ZEMPLO_VERSION_TAG "ZEMPLO-FILE-VERSION:"

// Kept by the compiler and the linker although nothing reads it as a variable.
#define ZEMPLO_DEFINE_VERSION_MARKER(name) \
  extern "C" __attribute__((used, retain)) const char name[] = ZEMPLO_VERSION_TAG ZEMPLO_VERSION;
