/*
 * Puts a chunk of data into a file inside a checked folder, with administrator rights that end
 * with the call unless the helper was already active before it.
 */
#include "verbosewriteradminoutput.h"

#include "checkeddirectorywrapper.h"
#include "packagemanagercore.h"
#include "remoteclient.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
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
    // Declared before folder, so it runs after folder is destroyed. When gainAdminRights() throws,
    // the guard does not exist yet and nothing is dropped.
    const auto drop = qScopeGuard([this, gained] {
        if (gained)
            m_core->dropAdminRights();
    });

    // Root writes the log only into a folder the helper checked, as root's own run does.
    const QFileInfo log(fileName);
    CheckedDirectoryWrapper folder;
    return folder.open(QDir::cleanPath(log.absolutePath()), CheckedDirectory::Making::OpenExisting,
               false)
        && folder.write(log.fileName(), openMode, data);
}

} // namespace Tessel
