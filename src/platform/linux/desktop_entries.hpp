// The program name that stands in for a Windows executable's "file description": the Name of an
// installed desktop entry whose Exec names the executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ombrelith::platform {

// Searches the applications folders of $XDG_DATA_HOME (default ~/.local/share) and then of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share), in that order, each folder's entries in
// name order, for an application entry (not hidden) whose Exec program is `executable`: the same
// file once symbolic links are resolved, or a command of the same file name. Returns the entry's
// Name, else the executable's file name.
std::string program_description(const std::filesystem::path& executable);

}  // namespace ombrelith::platform
