#include "verbosewriteradminoutput.h"

#include "packagemanagercore.h"
#include "remoteclient.h"
#include "remotefileengine.h"

#include <QtCore/QScopeGuard>

namespace Tessel {

VerboseWriterAdminOutput::VerboseWriterAdminOutput(PackageManagerCore *core)
    : m_core(core)
{
}

bool VerboseWriterAdminOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    const bool gained = !RemoteClient::instance().isActive();
    if (gained)
        m_core->gainAdminRights();
    const auto drop = qScopeGuard([this, gained] {
        if (gained)
            m_core->dropAdminRights();
    });

    RemoteFileEngine file;
    file.setFileName(fileName);
    if (!file.open(openMode))
        return false;
    // The same rule as the plain output: a section is written whole or not at all.
    const qint64 sizeBefore = file.size();
    const bool written = file.write(data.constData(), data.size()) == data.size() && file.flush();
    if (!written)
        file.setSize(sizeBefore);
    file.close();
    return written;
}

} // namespace Tessel
