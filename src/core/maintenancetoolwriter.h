#ifndef TESSEL_MAINTENANCETOOLWRITER_H
#define TESSEL_MAINTENANCETOOLWRITER_H

#include "binarycontent.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
QT_END_NAMESPACE

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

class PackageManagerCore;
class PackageManagerCorePrivate;

// Writes the maintenance tool of one installation: its executable (or bundle), the data
// file with the meta resources and the performed operations, the settings files and the
// alias. One object serves one write.
class MaintenanceToolWriter
{
    // The engine's texts keep the engine's translation context.
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)
    Q_DISABLE_COPY(MaintenanceToolWriter)

public:
    explicit MaintenanceToolWriter(PackageManagerCorePrivate *d);
    ~MaintenanceToolWriter();

    // Throws Tessel::Error; the engine's status is Failure then.
    void write(const QList<LumoUpdater::UpdateOperation *> &performedOperations);

    void writeBinaryData(QFileDevice *output, QFile *input,
        const QList<LumoUpdater::UpdateOperation *> &performed, const BinaryLayout &layout);
    void writeBinary(QFile *input, qint64 size, bool writeBinaryLayout);
    // May append the operation that made the executable's directory.
    void writeAppBundle(QList<LumoUpdater::UpdateOperation *> &performedOperations);
    // Puts source in the place of target inside the target directory, in one step
    // where the file system allows it.
    void deferredRename(const QString &source, const QString &target, bool restart);

    // Test seam: a step of the writer that fails as a full disk would.
    static void setFault(const QString &step);

private:
    void writeSteps();
    void checkNames() const;
    void placeExecutable();
    void useReplacementBinary(const QString &replacement);
    bool openStoredResources();
    // keepExecutable: the tool this installer placed before stays as it is.
    void openBundledResources(bool keepExecutable);
    bool dataHoldsSecret() const;
    bool writeDataFile();
    void appendDataToExecutable();
    void recordAlias();
    void commitDataFile();
    void dropConsumedReplacement();
    void swapInExecutable();
    void faultPoint(const QString &step) const;

    PackageManagerCorePrivate *const d;
    PackageManagerCore *const m_core;
    QList<LumoUpdater::UpdateOperation *> m_performed;
    QString m_target;
    QString m_toolPath;
    // A bundle downloaded as the replacement, moved in place of the old one.
    QString m_replacementBundle;
    bool m_newExecutable = false;
    bool m_dataFileWritten = false;
    // Where the current meta resources come from.
    std::unique_ptr<QFile> m_input;
    BinaryLayout m_layout;
    QString m_datPath;
    QString m_finalDat;
    // The resource replacement consumed by the data writer; deleted once the data
    // file is in place.
    QString m_consumedResourceReplacement;
};

} // namespace Tessel

#endif // TESSEL_MAINTENANCETOOLWRITER_H
