// Whole-file reads and crash-safe whole-file writes, with errors in the program's system-text form.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// The whole file as bytes; nullopt when it is missing or cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the folder and every missing folder above it; an existing folder is no error.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// Replaces the file's content with the bytes so that, whatever happens to the process or the
// machine meanwhile, the file holds either its former content or the new one: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary file then replaces
// the target in one step.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zelk
