// quorvane-mime-types OUT: writes the MIME types of the pictures Quorvane reads into OUT, one a
// line. It runs at build time for the desktop file, the metainfo and the file-manager actions, so
// a format that gains a reader in the format table joins them by itself.
#include <cstdio>
#include <fstream>

#include "app/desktop/mime_types.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvane-mime-types OUT\n");
    return 2;
  }
  const QStringList types = qv::ReadableMimeTypes();
  if (types.isEmpty()) {
    std::fprintf(stderr, "quorvane-mime-types: the MIME database knows none of the extensions\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (const QString& type : types) out << type.toStdString() << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "quorvane-mime-types: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
