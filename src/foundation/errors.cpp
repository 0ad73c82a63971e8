#include "errors.h"

#include <cstring>

namespace Tessel {

namespace {

// strerror_r has two forms: the GNU one returns the text, the POSIX one fills
// the buffer and returns 0.
[[maybe_unused]] const char *errorText(int result, const char *buffer)
{
    return result == 0 ? buffer : nullptr;
}

[[maybe_unused]] const char *errorText(const char *result, const char *)
{
    return result;
}

} // namespace

QString systemErrorString(int error)
{
    char buffer[256] = {};
    const char *text = errorText(::strerror_r(error, buffer, sizeof(buffer)), buffer);
    if (!text || !*text)
        return QString::fromLatin1("Unknown error %1").arg(error);
    return QString::fromLocal8Bit(text);
}

} // namespace Tessel
