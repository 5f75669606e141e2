// WebView2 completion and event handlers written by hand (mingw-w64 has no WRL `implements`):
// a COM object implementing one handler interface by calling a function.
//
//   auto handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler,
//                               IID_ICoreWebView2WebMessageReceivedEventHandler>(
//       [](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) { ...; return S_OK; });
//
// The handler's Invoke signature is taken from the interface, so a function of the wrong shape
// does not compile. UI thread only (the reference count is not atomic).
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <utility>

namespace zelk {

using Microsoft::WRL::ComPtr;

namespace com_detail {

template <class Method>
struct InvokeSignature;
template <class Interface, class... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  using Function = std::function<HRESULT(Args...)>;
};

template <class Interface, const IID& Iid, class Function>
class Handler;

template <class Interface, const IID& Iid, class... Args>
class Handler<Interface, Iid, std::function<HRESULT(Args...)>> final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  ~Handler() = default;
  std::function<HRESULT(Args...)> fn_;
  ULONG references_ = 1;
};

}  // namespace com_detail

// A new handler object; the caller holds the one reference.
template <class Interface, const IID& Iid, class Fn>
ComPtr<Interface> make_handler(Fn fn) {
  using Function = typename com_detail::InvokeSignature<decltype(&Interface::Invoke)>::Function;
  ComPtr<Interface> out;
  out.Attach(new com_detail::Handler<Interface, Iid, Function>(Function(std::move(fn))));
  return out;
}

// Asks a COM object for another of its interfaces; null when it has none.
template <class Wanted>
ComPtr<Wanted> query(IUnknown* object, const IID& iid) {
  ComPtr<Wanted> out;
  if (object != nullptr) object->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

}  // namespace zelk
