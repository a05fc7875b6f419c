// What the generated refusing classes (refusing_interfaces.py) build on: `Refusing<I>` is a
// class implementing every method of the WebView2 interface I and of its bases by refusing it,
// and lists in `kAnswers` the interfaces it answers for, its bases first.
#pragma once

#include "src/shell/webview2/webview2_sdk.h"

namespace standin {

struct AnsweredInterface {
  const char* name;
  const IID* iid;
};

template <class Interface>
class Refusing;

// Records that the shell called `method` (as "Interface::method"), which the stand-in does not
// expect it to call, and answers E_NOTIMPL.
HRESULT refused(const char* method);

}  // namespace standin
