// g711 --version: the release version, then the optional parts this build has.
#ifndef G711_TOOLS_VERSION_H
#define G711_TOOLS_VERSION_H

#include <cstdio>

void PrintVersion(std::FILE *out);

#endif
