#ifndef TESSEL_OFFLINEGENERATOR_H
#define TESSEL_OFFLINEGENERATOR_H

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QTemporaryDir;
QT_END_NAMESPACE

namespace Tessel {

class Component;
class PackageManagerCore;
class PackageManagerCorePrivate;
class ProgressCoordinator;

// One run that builds an offline installer from the selected components: the base
// executable, a trimmed configuration and the downloaded archives.
class OfflineGenerator
{
    // The engine's texts keep the engine's translation context.
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)
    Q_DISABLE_COPY(OfflineGenerator)

public:
    explicit OfflineGenerator(PackageManagerCorePrivate *d);
    ~OfflineGenerator();

    bool run();
    // The running program without its payload, as the base of the offline installer.
    void writeOfflineBaseBinary();

private:
    void generate();
    void prepareTarget();
    void placeBaseBinary();
    QString writeTrimmedConfiguration();
    void createInstaller(const QList<Component *> &components, const QString &config);
    void removeImage();
    void removeTemporaryFiles();

    PackageManagerCorePrivate *const d;
    PackageManagerCore *const m_core;
    ProgressCoordinator *const m_progress;
    const QString m_baseBinaryTempName;
    // A private directory, not a freed temporary name that anyone could take first.
    std::unique_ptr<QTemporaryDir> m_configDir;
    bool m_adminRightsGained = false;
    bool m_imageWritten = false;
};

} // namespace Tessel

#endif // TESSEL_OFFLINEGENERATOR_H
