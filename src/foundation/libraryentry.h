#ifndef TESSEL_LIBRARYENTRY_H
#define TESSEL_LIBRARYENTRY_H

#include <QtCore/QLibrary>

namespace Tessel {

// Sets the typed pointer of a library opened on its first use to its entry point
// name; false when the library lacks it.
template <typename Entry>
bool resolveLibraryEntry(QLibrary &library, Entry &entry, const char *name)
{
    entry = reinterpret_cast<Entry>(library.resolve(name));
    return entry != nullptr;
}

} // namespace Tessel

#endif // TESSEL_LIBRARYENTRY_H
