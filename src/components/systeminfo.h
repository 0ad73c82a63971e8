/*
 * Exposes system facts as read-only properties, so a script reads systemInfo.kernelType without
 * parentheses. They are declared CONSTANT: there is no change signal, and a getter has to return
 * the same value whenever it is called.
 */
#ifndef TESSEL_SYSTEMINFO_H
#define TESSEL_SYSTEMINFO_H

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Tessel {

// The script global "systemInfo": the system and processor the program runs on.
class SystemInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemInfo)

    Q_PROPERTY(QString currentCpuArchitecture READ currentCpuArchitecture CONSTANT)
    Q_PROPERTY(QString buildCpuArchitecture READ buildCpuArchitecture CONSTANT)
    Q_PROPERTY(QString kernelType READ kernelType CONSTANT)
    Q_PROPERTY(QString kernelVersion READ kernelVersion CONSTANT)
    Q_PROPERTY(QString productType READ productType CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
    Q_PROPERTY(QString prettyProductName READ prettyProductName CONSTANT)

public:
    // ScriptEngine passes no parent, which lets the script engine own the object and delete it.
    explicit SystemInfo(QObject *parent = nullptr);

    QString currentCpuArchitecture() const;
    QString buildCpuArchitecture() const;
    QString kernelType() const;
    QString kernelVersion() const;
    QString productType() const;
    QString productVersion() const;
    QString prettyProductName() const;
};

} // namespace Tessel

#endif // TESSEL_SYSTEMINFO_H
