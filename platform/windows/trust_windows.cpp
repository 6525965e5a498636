/*
 * Checks a file's Authenticode signature and runs programs with administrator rights. The
 * signature check opens a verification state, reads the signer from it and closes it again, then
 * joins status word and subject into one line. A bad or absent signature is a normal result; only
 * a file that cannot be reached is an error. The elevated run is independent of this: it blocks
 * until the program ends and hands back its exit code. Failures of either come back as the
 * system's error text.
 */
#include "vyre/platform/trust.hpp"

#include "vyre/platform/fs.hpp"
#include "win_internal.hpp"

#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace vyre::platform {

namespace {
// The status words of the signature line, by the result of the check.
const char* status_word(LONG result) {
    // The failure codes are negative as LONG; casting both sides to DWORD lets them match. Codes
    // not listed end as "UnknownError".
    switch (static_cast<DWORD>(result)) {
    case ERROR_SUCCESS: return "Valid";
    case static_cast<DWORD>(TRUST_E_NOSIGNATURE):
    case static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN):
    case static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN): return "NotSigned";
    case static_cast<DWORD>(TRUST_E_BAD_DIGEST):
    case static_cast<DWORD>(CRYPT_E_HASH_VALUE): return "HashMismatch";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(TRUST_E_EXPLICIT_DISTRUST):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDTESTROOT):
    case static_cast<DWORD>(CERT_E_EXPIRED):
    case static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED): return "NotTrusted";
    default: return "UnknownError";
    }
}

// The signer's subject, most specific part first ("CN=..., O=..., C=US").
std::string signer_subject(HANDLE state) {
    // This data belongs to the verification state and is gone once that is closed.
    CRYPT_PROVIDER_DATA* data = ::WTHelperProvDataFromStateData(state);
    if (data == nullptr) return {};
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return {};
    // Element 0 is the signer's own certificate; the later ones lead towards the root.
    PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
    if (cert == nullptr) return {};
    const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    // The length includes the closing NUL, so 1 means an empty name. "CN=A" gives 5, and the
    // buffer is cut to 4 below.
    DWORD n = ::CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject, flags, nullptr, 0);
    if (n <= 1) return {};
    std::wstring buf(n, L'\0');
    ::CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject, flags, buf.data(), n);
    buf.resize(n - 1);
    return win::from_wide(buf);
}
} // namespace

std::expected<std::string, std::string> file_signature(const std::filesystem::path& file) {
    const std::wstring path = file.wstring();
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Together with the cache-only flag below, this keeps the check from going to the network.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: no window may be shown for this check.
    const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Must come before the closing call, which frees the state that the verify action left open.
    std::string subject = data.hWVTStateData != nullptr ? signer_subject(data.hWVTStateData) : std::string();
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // A file without a signature gives "NotSigned|", with nothing after the bar.
    return std::string(status_word(result)) + "|" + subject;
}

// A nonzero exit code is still a successful result. A prompt the user declines comes back as an
// error.
std::expected<int, std::string> run_elevated(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    const std::wstring file = exe.wstring();
    std::string params;
    for (const auto& a : args) {
        if (!params.empty()) params.push_back(' ');
        // Quoted one by one, so that an argument with spaces reaches the program as one.
        params += win::quote_argument(a);
    }
    const std::wstring wparams = win::to_wide_nul(params);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS is what fills in hProcess, needed for the wait and the exit code.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = wparams.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    // The shell can report success without having started a new process, and then there is nothing
    // to wait for.
    if (info.hProcess == nullptr) return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    win::Handle process(info.hProcess);
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    return static_cast<int>(code);
}

} // namespace vyre::platform
