#ifndef TESSEL_VERBOSEWRITERADMINOUTPUT_H
#define TESSEL_VERBOSEWRITERADMINOUTPUT_H

#include "loggingutils.h"

namespace Tessel {

class PackageManagerCore;

// Writes the installation log through the privileged helper, raising the
// engine's rights for the moment of the write when it does not hold them.
class VerboseWriterAdminOutput : public VerboseWriterOutput
{
public:
    explicit VerboseWriterAdminOutput(PackageManagerCore *core);

    // Throws Tessel::Error when the rights cannot be gained.
    bool write(const QString &fileName, QIODevice::OpenMode openMode,
        const QByteArray &data) override;

private:
    PackageManagerCore *m_core;
};

} // namespace Tessel

#endif // TESSEL_VERBOSEWRITERADMINOUTPUT_H
