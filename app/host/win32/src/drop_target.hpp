#pragma once
// Files dragged onto the window from another program reach the page as the events drag-enter
// ({paths, position}), drag-over ({position}), drag-drop ({paths, position}) and drag-leave;
// positions are in the page's pixels from the window's top left corner. The web view never gets
// these drags (it would open a dropped file as a page). Drags that carry no files are refused.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>

#include "app/command_host.hpp"

namespace app::host {

class DropTarget final : public IDropTarget {
public:
    using Emit = std::function<void(std::string_view event, const Json& payload)>;
    // `window`: the window whose corner positions are measured from.
    DropTarget(HWND window, Emit emit) : window_(window), emit_(std::move(emit)) {}

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL at, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override;

    // The page is gone: later drags are refused and nothing is sent.
    void detach() { emit_ = nullptr; }

private:
    Json position(POINTL at) const;
    HWND window_;
    Emit emit_;
    bool inside_ = false; // a drag of files is over the window
    std::atomic<ULONG> refs_{1};
};

// The absolute paths of the files and folders in a drag's data (UTF-8); empty when it has none.
std::vector<std::string> dropped_paths(IDataObject* data);

} // namespace app::host
