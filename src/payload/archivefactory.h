#ifndef TESSEL_ARCHIVEFACTORY_H
#define TESSEL_ARCHIVEFACTORY_H

#include "abstractarchive.h"
#include "genericfactory.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QStringList>

namespace Tessel {

// Turns an archive's file name into a handler for it, by the name's suffix.
class ArchiveFactory : public GenericFactory<AbstractArchive, QString, QString, QObject *>
{
    Q_DISABLE_COPY(ArchiveFactory)

public:
    static ArchiveFactory &instance();

    // The caller owns the result; null when no registered type handles the name.
    AbstractArchive *create(const QString &filename, QObject *parent = nullptr) const;

    static QStringList supportedTypes();
    static bool isSupportedType(const QString &filename);

    template <typename T>
    void registerArchive(const QString &name, const QStringList &types)
    {
        for (int i = 0; i < m_types.size(); ++i) {
            if (m_types.at(i).first == name) {
                m_types.removeAt(i);
                break;
            }
        }
        registerProduct<T>(name);
        m_types.append(qMakePair(name, types));
    }

    // Puts T in the place of the plain handler for the suffixes libarchive reads. The
    // layer that can forward to the privileged helper does so at start-up, before
    // another thread uses the factory.
    template <typename T>
    void registerLibArchiveHandler()
    {
        registerArchive<T>(QLatin1String("LibArchive"), libArchiveSuffixes());
    }

private:
    ArchiveFactory();
    static QStringList libArchiveSuffixes();

    // Type name and its suffixes, in the order of registration.
    QList<QPair<QString, QStringList>> m_types;
};

} // namespace Tessel

#endif // TESSEL_ARCHIVEFACTORY_H
