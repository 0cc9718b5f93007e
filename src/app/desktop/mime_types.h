// The MIME types of the pictures Quorvane reads, for the desktop file, the metainfo and the
// file-manager actions: the types that the shared MIME database gives the extensions of every
// format of the format table that has a reader. Only image types are kept (an extension such as
// VST also names documents of other programs).
#pragma once

#include <QStringList>

namespace qv {

// Sorted, each once.
QStringList ReadableMimeTypes();

}  // namespace qv
