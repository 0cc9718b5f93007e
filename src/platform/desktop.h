// Opening folders and documents with the desktop's own programs. The target is handed over as a
// URL, never through a shell or a command line, so no character of a name can change what runs.
#pragma once

#include <string>

namespace qv {

// Shows a local folder in the desktop's file browser. False when the desktop could not open it.
bool OpenFolderInFileBrowser(const std::string& folder);

// Opens a web address ("https://…") or a local file with the desktop's default program. The
// target is trimmed; an empty one does nothing and gives false.
bool OpenDocument(const std::string& target);

}  // namespace qv
