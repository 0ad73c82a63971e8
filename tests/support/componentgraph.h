/*
 * Turns lines of text into components inside a real PackageManagerCore, so that a test can state
 * its tree in a few words. The constructor sets the core's mode and then takes the lines in order:
 * it fills a component's values, records an installed one in the local package hub, attaches it to
 * the core or to its parent, and indexes it by name. Tests then fetch components with operator[]
 * and compare results as text with names().
 */
#ifndef COMPONENTGRAPH_H
#define COMPONENTGRAPH_H

#include "component.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <memory>

// A small component tree written as one line per component:
//   "A deps=B:2.0,D local=C auto=X,Y version=2.0 installed=1.0 checked update
//    essential forced virtual parent=P Default=true"
// The first word is the name; lists are written without blanks. Components
// without "version=" have the version 1.0. In the updater every top-level
// component is an updater component, so it has an update available.
struct ComponentGraph
{
    enum Mode { Installer, PackageManager, Updater };

    // A parent has to be listed before its children, because it is looked up among the lines
    // already read. A line needs at least one word, since the first is taken as the name without a
    // check.
    explicit ComponentGraph(Mode mode, const QStringList &lines)
        : core(std::make_unique<Tessel::PackageManagerCore>())
    {
        using namespace Tessel;
        if (mode == Installer)
            core->setInstaller();
        else if (mode == PackageManager)
            core->setPackageManager();
        else if (mode == Updater)
            core->setUpdater();
        auto *d = PackageManagerCorePrivate::get(core.get());

        for (const QString &line : lines) {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            auto *component = new Component(core.get());
            component->setValue(QStringLiteral("Name"), words.first());
            // Only a default: a "version=" word read later replaces it.
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            // The installed version, the parent and the check mark are kept until the whole line
            // is read, so the order of the words does not matter.
            QString installed;
            QString parent;
            bool checked = false;
            for (const QString &word : words.mid(1)) {
                // "deps=B:2.0,D" splits into "deps" and "B:2.0,D". Only the first "=" separates,
                // so a value may contain more of them. A bare word such as "checked" is all key
                // with an empty value. Unknown keys that begin with a capital letter are set as
                // package values; other unknown words end the test through qFatal(), so a typing
                // error is noticed.
                const QString key = word.section(QLatin1Char('='), 0, 0);
                const QString value = word.section(QLatin1Char('='), 1);
                if (key == QLatin1String("deps"))
                    component->setValue(QStringLiteral("Dependencies"), value);
                else if (key == QLatin1String("local"))
                    component->setValue(QStringLiteral("LocalDependencies"), value);
                else if (key == QLatin1String("auto"))
                    component->setValue(QStringLiteral("AutoDependOn"), value);
                else if (key == QLatin1String("version"))
                    component->setValue(QStringLiteral("Version"), value);
                else if (key == QLatin1String("installed"))
                    installed = value;
                else if (key == QLatin1String("parent"))
                    parent = value;
                else if (key == QLatin1String("checked"))
                    checked = true;
                else if (key == QLatin1String("update"))
                    component->setUpdateAvailable(true);
                else if (key == QLatin1String("essential"))
                    component->setValue(QStringLiteral("Essential"), QStringLiteral("true"));
                else if (key == QLatin1String("forced"))
                    component->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
                else if (key == QLatin1String("virtual"))
                    component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
                else if (!key.isEmpty() && key.at(0).isUpper())
                    component->setValue(key, value); // any package value, e.g. Default=true
                else
                    qFatal("unknown word in component graph: %s", qPrintable(word));
            }
            if (!installed.isEmpty()) {
                // "version=2.0 installed=1.0" gives a component with Version 2.0 and
                // InstalledVersion 1.0, and the hub records 1.0.
                component->setInstalled();
                component->setValue(QStringLiteral("InstalledVersion"), installed);
                // The hub entry is filled from the component's own getters, so its dependencies
                // and flags have to be set by now.
                d->localPackageHub().addPackage(component->name(), installed, component->name(),
                    { QString(), false }, QString(), 0, component->localDependencies(),
                    component->autoDependencies(), component->forcedInstallation(),
                    component->isVirtual(), 0, QString(), true, false, QString());
            }
            if (checked)
                component->setCheckState(Qt::Checked);
            // Only top-level components depend on the mode; one with a parent is attached to it in
            // the updater as well.
            if (parent.isEmpty() && mode == Updater)
                core->appendUpdaterComponent(component);
            else if (parent.isEmpty())
                core->appendRootComponent(component);
            else
                byName.value(parent)->appendComponent(component);
            // Indexed last, so a component cannot be its own parent. If a name occurs twice,
            // lookups find the later component.
            byName.insert(component->name(), component);
        }
    }

    // Returns null for an unknown name and does not add it to the index.
    Tessel::Component *operator[](const QString &name) const { return byName.value(name); }

    // Keeps the order of the list, so a comparison with "B,A" also checks that B comes before A.
    static QString names(const QList<Tessel::Component *> &components)
    {
        QStringList result;
        for (const Tessel::Component *component : components)
            result.append(component->name());
        return result.join(QLatin1Char(','));
    }

    // A set by its sorted names.
    static QString names(const QSet<Tessel::Component *> &components)
    {
        QStringList result;
        for (const Tessel::Component *component : components)
            result.append(component->name());
        // QSet has no fixed order; without sorting, the text could differ between runs.
        result.sort();
        return result.join(QLatin1Char(','));
    }

    std::unique_ptr<Tessel::PackageManagerCore> core;
    // Plain pointers for lookup; this struct deletes none of the components itself.
    QHash<QString, Tessel::Component *> byName;
};

#endif // COMPONENTGRAPH_H
