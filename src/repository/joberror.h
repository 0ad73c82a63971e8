#ifndef TESSEL_JOBERROR_H
#define TESSEL_JOBERROR_H

#include <QtCore/QMetaType>

namespace Tessel {

// Error numbers of the repository jobs, beside Job's 0 (none) and 1 (canceled).
enum JobError : unsigned int {
    InvalidInput = 150276,
    DownloadError = 150278,
    MetaDownloadError = 150279,
    AuthenticationError = 150280,
    ExtractionError = 150282,
    CacheError = 150285
};

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::JobError)

#endif // TESSEL_JOBERROR_H
