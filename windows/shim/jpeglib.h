// libjpeg-turbo's Windows jconfig.h skips its `boolean` typedef once the
// Windows RPC headers (rpcndr.h) have declared one globally. The framework
// includes jpeglib.h inside a namespace of its own and then looks for
// `boolean` there: bring the global one in.
#include_next <jpeglib.h>

#if defined(_WIN32) && defined(__RPCNDR_H__)
using ::boolean;
#endif
