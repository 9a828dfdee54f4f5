// The writer built for SSSE3, for x86 CPUs that have it when the target's baseline does not: this
// file alone is compiled with -mssse3, in a namespace of its own. Elsewhere it builds nothing.
#if (defined(__x86_64__) || defined(__i386__))
#if !defined(__SSSE3__)
#error "json_text_ssse3.cpp is built with -mssse3"
#endif
#define FPA_WRITER_TARGET ssse3
#include "text_writer.h"
#endif
