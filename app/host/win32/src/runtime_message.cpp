/*
 * Turns a runtime that is missing or would not start into one Yes/No question for the player: the
 * first function builds the text, the second shows it and opens the download page on Yes.
 */
#include "runtime_message.hpp"

#include "text.hpp"
#include "vyre/platform/shell.hpp"

namespace app::host {

// Only the opening paragraph depends on `trouble`: any value other than Missing gets the "could
// not be started" wording.
std::wstring runtime_message_text(RuntimeTrouble trouble, const std::string& detail) {
    std::wstring text = trouble == RuntimeTrouble::Missing
                            ? L"Vyre Ridirad Aduvode needs the Microsoft Edge WebView2 Runtime to show its window, and it "
                              L"is not installed on this PC.\n\n"
                              L"Get it free from Microsoft (the \"Evergreen Bootstrapper\" is all you need):\n"
                            : L"Vyre Ridirad Aduvode needs the Microsoft Edge WebView2 Runtime to show its window, and the "
                              L"one on this PC could not be started. Installing it again usually mends it.\n\n"
                              L"Get it free from Microsoft (the \"Evergreen Bootstrapper\" is all you need):\n";
    text += wide(kRuntimeDownloadPage);
    text += L"\n\nThen start Vyre Ridirad Aduvode again.\n\nOpen the download page now?";
    // `detail` arrives as UTF-8 and is widened here; when empty, the brackets are left out too.
    if (!detail.empty()) text += L"\n\n(" + wide(detail) + L")";
    return text;
}

void tell_runtime_trouble(HWND owner, RuntimeTrouble trouble, const std::string& detail) {
    const std::wstring text = runtime_message_text(trouble, detail);
    // Without an owner there is no window to disable, so MB_TASKMODAL blocks the thread's other
    // top-level windows instead.
    const int choice = ::MessageBoxW(owner, text.c_str(), L"Vyre Ridirad Aduvode",
                                     MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | (owner ? 0 : MB_TASKMODAL));
    if (choice == IDYES) (void)vyre::platform::open_with_system(kRuntimeDownloadPage);
}

} // namespace app::host
