#pragma once
// The folders whose image files the page may load through the asset scheme. The scope starts
// empty; the core widens it at run time (the game folder, dropped folders). A request is served
// only when its canonical path (links resolved, ".." removed) lies below an allowed folder, compared
// whole path component by whole path component, and names a regular file of an image type.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace app::host {

struct AssetFile {
    std::filesystem::path path; // canonical
    std::string content_type;
};

class AssetScope {
public:
    // Allows `dir` and everything below it; a folder that cannot be canonicalised is ignored.
    void allow_dir(const std::filesystem::path& dir);
    // Checks a requested absolute path; the error says why it was refused.
    std::expected<AssetFile, std::string> check(const std::filesystem::path& requested) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> dirs_;
};

// The content type of an image file name by its extension, or empty when it is no image type.
std::string image_content_type(const std::filesystem::path& p);

} // namespace app::host
