// The C host compiled as C++: the header must declare the exports with C linkage.
#include "host.c"
