/*
 * Builds error values through one factory per kind and words them only when text() is called. The
 * factories store a bare reason and text() adds the prefix and any path, so a reason passed in
 * needs no prefix of its own.
 */
#include "ac/core/error.hpp"

#include "vyre/platform/fs.hpp"
#include "vyre/platform/text.hpp"

namespace ac::core {

CoreError CoreError::io(std::filesystem::path path, std::string description) {
    return {CoreErrorKind::Io, std::move(path), std::move(description)};
}

CoreError CoreError::io(std::filesystem::path path, const std::error_code& ec) {
    return io(std::move(path), vyre::platform::os_error_text(ec));
}

CoreError CoreError::io_errno(std::filesystem::path path, int err) {
    return io(std::move(path), vyre::platform::errno_text(err));
}

CoreError CoreError::json(std::filesystem::path path, std::string complaint) {
    return {CoreErrorKind::Json, std::move(path), std::move(complaint)};
}

CoreError CoreError::invalid_root(std::string reason) {
    return {CoreErrorKind::InvalidRoot, {}, std::move(reason)};
}

// Path and message stay empty because text() answers this kind with a fixed sentence.
CoreError CoreError::no_documents() {
    return {CoreErrorKind::NoDocuments, {}, {}};
}

std::string CoreError::text() const {
    switch (kind) {
    case CoreErrorKind::Io:
        return "I/O error at " + vyre::platform::path_utf8(path) + ": " + message;
    case CoreErrorKind::Json:
        return "invalid JSON in " + vyre::platform::path_utf8(path) + ": " + message;
    case CoreErrorKind::InvalidRoot:
        return "Assetto Corsa folder is invalid: " + message;
    case CoreErrorKind::NoDocuments:
        return "Documents folder could not be located";
    }
    // Reached only by a kind outside the four cases; with no default label, a compiler can warn
    // about a newly added one.
    return message;
}

std::string fmt_core_error(const CoreError& e) {
    return e.text();
}

} // namespace ac::core
