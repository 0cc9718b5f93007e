// Widgets carry their component names as objectName: the language files address them by it.
#pragma once

#include <QString>

// `object` with the objectName `name`.
template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}
