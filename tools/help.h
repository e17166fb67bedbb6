// The tool's help texts.
#ifndef G711_TOOLS_HELP_H
#define G711_TOOLS_HELP_H

#include <cstdio>

// The overview of every command.
void PrintUsage(std::FILE *out);

// One command's help; false when there is no such command (or it is not in this build).
bool PrintCommandHelp(const char *command, std::FILE *out);

#endif
