#pragma once
// Small COM pieces the window uses with the WebView2 runtime: an owning interface pointer, and
// completion and event handlers made from a C++ callable.
#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

namespace app::host::wv2 {

// Holds one reference to an interface.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to `p`.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already owns (an out parameter's).
    static ComPtr adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    // For an out parameter: releases what was held first.
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // The same object as another interface, or empty when it does not have that one.
    template <class U> ComPtr<U> as() const {
        ComPtr<U> out;
        if (p_ && FAILED(p_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put())))) out.reset();
        return out;
    }

private:
    T* p_ = nullptr;
};

// A text the runtime allocated with CoTaskMemAlloc; freed when it goes.
class CoText {
public:
    CoText() = default;
    CoText(const CoText&) = delete;
    CoText& operator=(const CoText&) = delete;
    ~CoText() { ::CoTaskMemFree(p_); }
    LPWSTR* put() {
        ::CoTaskMemFree(p_);
        p_ = nullptr;
        return &p_;
    }
    std::wstring str() const { return p_ ? std::wstring(p_) : std::wstring(); }
    bool empty() const { return p_ == nullptr || *p_ == 0; }

private:
    LPWSTR p_ = nullptr;
};

// A copy of `text` in memory from CoTaskMemAlloc, as COM hands out texts (the receiver frees it).
inline LPWSTR co_text(const std::wstring& text) {
    auto* p = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (p) std::copy(text.c_str(), text.c_str() + text.size() + 1, p);
    return p;
}

// An object of this program that implements the one interface `I` (with its `iid`): IUnknown's
// part, counted references, deleted at the last Release.
template <class I> class ComObject : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, I::iid)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

namespace detail {
template <class I, class Sig> class Handler;
template <class I, class... A> class Handler<I, HRESULT(A...)> final : public ComObject<I> {
public:
    explicit Handler(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
        // Nothing may leave a call from the runtime by an exception.
        try {
            return fn_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    std::function<HRESULT(A...)> fn_;
};
} // namespace detail

// A completion or event handler of interface `I` that calls `fn` with the arguments of its Invoke.
template <class I, class F> ComPtr<I> make_handler(F&& fn) {
    return ComPtr<I>::adopt(new detail::Handler<I, typename I::Signature>(std::forward<F>(fn)));
}

} // namespace app::host::wv2
