// The codec host compiled as C++: the codec's declarations must have C linkage too.
#include "codec_host.c"
