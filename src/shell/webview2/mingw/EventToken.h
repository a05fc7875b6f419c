// WebView2.h includes "EventToken.h", the Windows SDK's spelling; MinGW-w64 names it in lower case.
#include <eventtoken.h>
