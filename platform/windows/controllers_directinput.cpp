/*
 * Reads game controllers through DirectInput 8. The factory creates the DirectInput object and
 * wraps it in a backend; enumerate lists attached devices with their GUIDs as text, and open
 * parses that text back, refuses what is not a game controller, and sets the data format and axis
 * range before handing out a device. That device shares ownership of the DirectInput object, and
 * its read turns the raw state into a ControllerState whose axis order matches the one caps
 * reports.
 */
#include "vyre/platform/directinput.hpp"

#include "vyre/platform/fs.hpp"
#include "win_dinput.hpp"

#include <cctype>
#include <cstdio>
#include <memory>

namespace vyre::platform {

namespace win {

// The 32 digits and 4 dashes make 36 characters plus the terminator, which fits the 40; there are
// no braces, as parse_guid expects.
std::string guid_text(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// Checks the 36-character shape first, so braces or stray characters are refused here;
// IIDFromString wants the braces, so they are added only for the call. Letter case does not
// matter.
std::optional<GUID> parse_guid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    const std::wstring braced = L"{" + to_wide_nul(text) + L"}";
    GUID g{};
    if (FAILED(::IIDFromString(braced.c_str(), &g))) return std::nullopt;
    return g;
}

ControllerState controller_state(const DIJOYSTATE2& s) {
    ControllerState out;
    out.axes = {s.lX, s.lY, s.lZ, s.lRx, s.lRy, s.lRz, s.rglSlider[0], s.rglSlider[1]};
    // A centred 0x0000FFFF becomes 0xFFFFFFFF, while a direction such as 9000 passes unchanged.
    for (std::size_t i = 0; i < out.povs.size(); ++i)
        // Some drivers leave the high word set when centred: the low word alone says so.
        out.povs[i] = LOWORD(s.rgdwPOV[i]) == 0xFFFF ? 0xFFFFFFFFu : s.rgdwPOV[i];
    // The high bit of a button's byte is set while it is held down.
    for (std::size_t i = 0; i < out.buttons.size(); ++i) out.buttons[i] = s.rgbButtons[i] & 0x80;
    return out;
}

} // namespace win

namespace {

// Owns one COM reference. Building from a raw pointer takes over the reference the caller already
// has, without AddRef; copying adds one.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    explicit ComPtr(T* q) : p(q) {}
    ComPtr(const ComPtr& o) : p(o.p) {
        if (p) p->AddRef();
    }
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

class DirectInputDevice final : public ControllerDevice {
public:
    DirectInputDevice(ComPtr<IDirectInput8W> di, ComPtr<IDirectInputDevice8W> dev) : di_(di), dev_(dev) {}
    ~DirectInputDevice() override { dev_->Unacquire(); }

    ControllerCaps caps() override {
        ControllerCaps caps;
        DIDEVCAPS dc{};
        // DirectInput refuses a structure whose dwSize is not filled in.
        dc.dwSize = sizeof dc;
        if (SUCCEEDED(dev_->GetCapabilities(&dc))) {
            caps.buttons = dc.dwButtons;
            caps.povs = dc.dwPOVs;
        }
        dev_->EnumObjects(&DirectInputDevice::axis_found, &caps, DIDFT_AXIS);
        return caps;
    }

    bool acquire() override {
        const HRESULT hr = dev_->Acquire();
        return SUCCEEDED(hr);
    }
    void unacquire() override { dev_->Unacquire(); }

    bool read(ControllerState& out) override {
        DIJOYSTATE2 s{};
        // Poll's other results are ignored, since GetDeviceState decides whether the read
        // succeeded; `out` is left untouched on failure.
        HRESULT hr = dev_->Poll();
        if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
            // Lost to another program or a replug: take it again once.
            if (FAILED(dev_->Acquire())) return false;
            dev_->Poll();
        }
        hr = dev_->GetDeviceState(sizeof s, &s);
        if (FAILED(hr)) return false;
        out = win::controller_state(s);
        return true;
    }

private:
    static BOOL CALLBACK axis_found(LPCDIDEVICEOBJECTINSTANCEW obj, LPVOID ctx) {
        auto& caps = *static_cast<ControllerCaps*>(ctx);
        const GUID& t = obj->guidType;
        // Slots follow the order of controller_state. Sliders share one GUID: the first found
        // takes slot 6, a later one slot 7.
        if (t == GUID_XAxis) caps.axes[0] = true;
        else if (t == GUID_YAxis) caps.axes[1] = true;
        else if (t == GUID_ZAxis) caps.axes[2] = true;
        else if (t == GUID_RxAxis) caps.axes[3] = true;
        else if (t == GUID_RyAxis) caps.axes[4] = true;
        else if (t == GUID_RzAxis) caps.axes[5] = true;
        else if (t == GUID_Slider) caps.axes[caps.axes[6] ? 7 : 6] = true;
        return DIENUM_CONTINUE;
    }

    ComPtr<IDirectInput8W> di_; // kept while the device lives
    // Declared after di_, so it is released first.
    ComPtr<IDirectInputDevice8W> dev_;
};

class DirectInputBackend final : public ControllerBackend {
public:
    explicit DirectInputBackend(ComPtr<IDirectInput8W> di) : di_(di) {}

    std::vector<ControllerInstance> enumerate() override {
        std::vector<ControllerInstance> out;
        // EnumDevices makes its callbacks before it returns, so it can be handed the local vector.
        di_->EnumDevices(DI8DEVCLASS_GAMECTRL, &DirectInputBackend::device_found, &out, DIEDFL_ATTACHEDONLY);
        return out;
    }

    std::unique_ptr<ControllerDevice> open(const ControllerInstance& instance) override {
        auto guid = win::parse_guid(instance.instance_guid);
        if (!guid) return nullptr;
        IDirectInputDevice8W* raw = nullptr;
        if (FAILED(di_->CreateDevice(*guid, &raw, nullptr)) || raw == nullptr) return nullptr;
        ComPtr<IDirectInputDevice8W> dev(raw);
        if (!is_game_controller(dev)) return nullptr;
        // The default cooperative level (background, shared with other programs) is the one wanted:
        // no window is needed.
        if (FAILED(dev->SetDataFormat(&c_dfDIJoystick2))) return nullptr;
        // Absolute axes then report 0 to 65535, with the middle near 32767. This comes before any
        // Acquire, because the range cannot be changed on an acquired device.
        DIPROPRANGE range{};
        range.diph.dwSize = sizeof range;
        range.diph.dwHeaderSize = sizeof range.diph;
        range.diph.dwHow = DIPH_DEVICE;
        range.lMin = 0;
        range.lMax = 65535;
        dev->SetProperty(DIPROP_RANGE, &range.diph); // devices without axes refuse it
        return std::make_unique<DirectInputDevice>(di_, dev);
    }

private:
    // The keyboard and the mouse have instance ids too: only what enumerate would list is opened.
    static bool is_game_controller(const ComPtr<IDirectInputDevice8W>& dev) {
        DIDEVICEINSTANCEW info{};
        info.dwSize = sizeof info;
        if (FAILED(dev->GetDeviceInfo(&info))) return false;
        // The range runs from joysticks through gamepads, driving and flight controls to
        // first-person devices; the types between it and supplemental, such as remotes, are
        // refused.
        const DWORD type = GET_DIDEVICE_TYPE(info.dwDevType);
        return (type >= DI8DEVTYPE_JOYSTICK && type <= DI8DEVTYPE_1STPERSON) || type == DI8DEVTYPE_SUPPLEMENTAL;
    }

    static BOOL CALLBACK device_found(LPCDIDEVICEINSTANCEW d, LPVOID ctx) {
        auto& out = *static_cast<std::vector<ControllerInstance>*>(ctx);
        out.push_back({win::guid_text(d->guidInstance), win::guid_text(d->guidProduct),
                       win::from_wide(d->tszInstanceName), win::from_wide(d->tszProductName)});
        return DIENUM_CONTINUE;
    }

    ComPtr<IDirectInput8W> di_;
};

} // namespace

// Nothing is started until the returned function is called; each call creates its own DirectInput
// object, whose reference the ComPtr takes over.
ControllerBackendFactory directinput_controllers() {
    return []() -> ControllerBackendResult {
        void* raw = nullptr;
        const HRESULT hr = ::DirectInput8Create(::GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W,
                                                &raw, nullptr);
        if (FAILED(hr) || raw == nullptr)
            return std::unexpected("DirectInput could not be started: " + os_error_text(static_cast<int>(hr)));
        return std::make_unique<DirectInputBackend>(ComPtr<IDirectInput8W>(static_cast<IDirectInput8W*>(raw)));
    };
}

} // namespace vyre::platform
