#include "convert.h"

#include "report.h"

int ConvertCommand(int, char **) { return Fail("convert is not built yet"); }

void ConvertHelp(std::FILE *out) { std::fputs("usage: g711 convert [OPTIONS] IN OUT\n", out); }
