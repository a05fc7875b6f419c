// The stand-in's environment, controller, web view and settings: each implements every method
// of the official interface it is handed out as (and of that interface's bases), records what
// the shell asks of it, and answers as the runtime's interface promises. A method the shell is
// not expected to call is refused: it is recorded and answers E_NOTIMPL (refusing_interfaces.h,
// written at build time from the SDK's header).
#pragma once

#include <atomic>
#include <optional>

#include "tests/webview2/standin/refusing_interfaces.h"
#include "tests/webview2/standin/standin_state.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace standin {

// IUnknown for an object handed out as the interface I of `Refusing<I>`: QueryInterface
// answers for IUnknown and for I and each of its bases, except those the test withholds, and
// records every interface of the chain the shell asks for.
template <class Interface>
class Counted : public Refusing<Interface> {
 public:
  virtual ~Counted() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      AddRef();
      *object = static_cast<IUnknown*>(this);
      return S_OK;
    }
    for (const AnsweredInterface& answered : Refusing<Interface>::kAnswers) {
      if (!IsEqualIID(iid, *answered.iid))
        continue;
      state().recorded.asked.insert(answered.name);
      if (withheld(answered.name))
        return E_NOINTERFACE;
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// Creates the environment on the calling thread and completes through its message loop.
HRESULT create_environment(const char* entry, LPCWSTR user_data_folder, bool check_running,
                           int runtime_type, IUnknown* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The response the environment made for a resource request, read back.
struct ReadResponse {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};
// The response `object` was made by this library's environment; none otherwise.
std::optional<ReadResponse> read_response(ICoreWebView2WebResourceResponse* object);

}  // namespace standin

#pragma GCC diagnostic pop
