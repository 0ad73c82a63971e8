#ifndef WIZARDFIXTURE_H
#define WIZARDFIXTURE_H

// A window with plain pages: the page sets of the installer and the
// maintenance tool are built elsewhere.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"
#include "progresscoordinator.h"
#include "settings.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

// Every page hook, signal and script callback of a run, in order.
inline QStringList &wizardTrace()
{
    static QStringList trace;
    return trace;
}

class TracePage : public Tessel::PackageManagerPage
{


public:
    TracePage(Tessel::PackageManagerCore *core, const QString &name,
        bool interruptible = false)
        : PackageManagerPage(core)
        , m_interruptible(interruptible)
    {
        setObjectName(name);
        connect(this, &PackageManagerPage::entered, this,
            [this] { wizardTrace().append(objectName() + QLatin1String(" entered")); });
        connect(this, &PackageManagerPage::left, this,
            [this] { wizardTrace().append(objectName() + QLatin1String(" left")); });
    }

    bool isInterruptible() const override { return m_interruptible; }

protected:
    void entering() override { wizardTrace().append(objectName() + QLatin1String(" entering")); }
    void leaving() override { wizardTrace().append(objectName() + QLatin1String(" leaving")); }

private:
    bool m_interruptible;
};

class TestGui : public Tessel::PackageManagerGui
{


public:
    using PackageManagerGui::PackageManagerGui;

    // Pages by id, named by the map's values.
    void addPages(const QMap<int, QString> &pages)
    {
        for (auto it = pages.cbegin(); it != pages.cend(); ++it)
            setPage(it.key(), new TracePage(packageManagerCore(), it.value()));
    }
};

// What the engine of a real program relays from its runs (the engine made for
// tests keeps its flows' signals to itself).
inline void relayFlowSignals(Tessel::PackageManagerCore *core)
{
    using Tessel::PackageManagerCore;
    using Tessel::PackageManagerCorePrivate;
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
    QObject::connect(d, &PackageManagerCorePrivate::installationStarted,
        Tessel::ProgressCoordinator::instance(), &Tessel::ProgressCoordinator::reset);
    QObject::connect(d, &PackageManagerCorePrivate::installationStarted,
        core, &PackageManagerCore::installationStarted);
    QObject::connect(d, &PackageManagerCorePrivate::installationFinished,
        core, &PackageManagerCore::installationFinished);
}

// The engine reads the configuration from a config.xml in dir holding the
// given elements besides the name and the version.
inline bool configure(Tessel::PackageManagerCore *core, const QString &dir,
    const QByteArray &elements)
{
    QFile config(QDir(dir).filePath(QStringLiteral("config.xml")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write("<Installer><Name>Foo</Name><Title>Foo</Title><Version>1.0</Version>" + elements + "</Installer>");
    config.close();
    core->settings() = Tessel::Settings::fromFileAndPrefix(config.fileName(), dir);
    return true;
}

#endif // WIZARDFIXTURE_H
