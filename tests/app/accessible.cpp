#include "accessible.h"

#include <objbase.h>
#include <oleacc.h>

namespace {

// The BSTR that a call fills in, freed when it goes.
class OwnedBstr {
public:
    OwnedBstr() = default;
    ~OwnedBstr() { SysFreeString(value_); }
    OwnedBstr(const OwnedBstr &) = delete;
    OwnedBstr &operator=(const OwnedBstr &) = delete;
    BSTR *Out() { return &value_; }
    std::wstring Text() const {
        return value_ == nullptr ? std::wstring() : std::wstring(value_, SysStringLen(value_));
    }

private:
    BSTR value_ = nullptr;
};

// This thread in a COM apartment while it lasts: the accessible object of
// another process's control comes marshalled, through COM.
class ComUse {
public:
    ComUse() : joined_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComUse() {
        if (joined_) CoUninitialize();
    }
    ComUse(const ComUse &) = delete;
    ComUse &operator=(const ComUse &) = delete;

private:
    bool joined_;
};

// The control's own accessible object, released when it goes (before the
// thread leaves the apartment).
class ClientObject {
public:
    explicit ClientObject(HWND control)
        // __uuidof, not liboleacc's IID_IAccessible: that symbol is code
        // in MinGW's import library, and its bytes are no interface id.
        : status_(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                             reinterpret_cast<void **>(&object_))) {}
    ~ClientObject() {
        if (object_ != nullptr) object_->Release();
    }
    ClientObject(const ClientObject &) = delete;
    ClientObject &operator=(const ClientObject &) = delete;
    HRESULT Status() const { return object_ == nullptr && SUCCEEDED(status_) ? E_POINTER : status_; }
    IAccessible *operator->() const { return object_; }

private:
    ComUse com_;
    IAccessible *object_ = nullptr;
    HRESULT status_;
};

VARIANT Self() {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

// A role or state: a number, else -1 (a role may also come as a string).
long NumberOf(HRESULT status, VARIANT &value) {
    const long number = SUCCEEDED(status) && value.vt == VT_I4 ? value.lVal : -1;
    VariantClear(&value);
    return number;
}

}  // namespace

AccessibleReading ReadAccessible(HWND control) {
    AccessibleReading reading;
    const ClientObject object(control);
    reading.status = object.Status();
    if (FAILED(reading.status)) return reading;
    const VARIANT self = Self();
    {
        OwnedBstr name;
        if (SUCCEEDED(object->get_accName(self, name.Out()))) reading.name = name.Text();
    }
    VARIANT value;
    VariantInit(&value);
    reading.role = NumberOf(object->get_accRole(self, &value), value);
    reading.state = NumberOf(object->get_accState(self, &value), value);
    {
        OwnedBstr shortcut;
        if (SUCCEEDED(object->get_accKeyboardShortcut(self, shortcut.Out())))
            reading.keyboardShortcut = shortcut.Text();
    }
    OwnedBstr action;
    reading.defaultActionStatus = object->get_accDefaultAction(self, action.Out());
    reading.defaultAction = action.Text();
    return reading;
}

HRESULT DoDefaultAction(HWND control) {
    const ClientObject object(control);
    return FAILED(object.Status()) ? object.Status() : object->accDoDefaultAction(Self());
}

bool RunningOnWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring NameForText(const std::wstring &text, bool wine) {
    std::wstring name;
    if (wine) {
        name = text;
        const std::size_t first = name.find(L'&');
        if (first != std::wstring::npos) name.erase(first, 1);
        return name;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&') ++i;  // the letter after it, or a second "&"
        if (i < text.size()) name += text[i];
    }
    return name;
}
