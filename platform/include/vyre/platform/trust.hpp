#pragma once
// Running a vendor's installer: its Authenticode signature, and a run with administrator rights.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyre::platform {

// The file's Authenticode signature as "<status>|<signer's subject>", for example
// "Valid|CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US".
// The status is one of Valid, NotSigned, HashMismatch, NotTrusted, UnknownError; the subject is
// empty when the file names no signer. Checked without any window and without a revocation
// check. The error is a failure to check at all (on Linux: "not available on this system").
std::expected<std::string, std::string> file_signature(const std::filesystem::path& file);

// True when the signature line (surrounding white space aside) says Valid and its signer's
// organisation, the O attribute of the subject (a value in double quotes taken as its text), is
// exactly `organisation`.
bool is_valid_signature_of(std::string_view line, std::string_view organisation);

// Runs a program with administrator rights (the system asks the user) with `args`, waits for it
// and answers its exit code. The error is os_error_text of the failure, a refused elevation
// included (on Linux: "not available on this system").
std::expected<int, std::string> run_elevated(const std::filesystem::path& exe, const std::vector<std::string>& args);

} // namespace vyre::platform
