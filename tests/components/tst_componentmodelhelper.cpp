/*
 * Tests the item data that every Component inherits from ComponentModelHelper: check state, item
 * flags, install action and access to children. Most tests put a bare Component on a
 * PackageManagerCore and read back what a setter stored, often as raw flag sums. The children
 * tests depend on a static setting of PackageManagerCore that decides whether virtual components
 * are visible, so the tests share that state and reset it after each function.
 */
#include "component.h"
#include "packagemanagercore.h"

#include <QtTest/QtTest>

using namespace Tessel;

class tst_ComponentModelHelper : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function, including failed ones. Without it, the
    // visibility switched on by one test would leak into the next.
    void cleanup() { PackageManagerCore::setVirtualComponentsVisible(false); }

    void defaults()
    {
        PackageManagerCore core;
        // Declared after the core, so it is destroyed before the core it points to.
        Component component(&core);
        QCOMPARE(component.checkState(), Qt::Unchecked);
        QCOMPARE(component.data(Qt::CheckStateRole), QVariant(0));
        // 49 = 1 (selectable) + 16 (user checkable) + 32 (enabled).
        QCOMPARE(int(component.flags()), 49);
        QVERIFY(component.isCheckable());
        QVERIFY(component.isEnabled());
        QVERIFY(!component.isTristate());
        QVERIFY(!component.isExpandedByDefault());
        QCOMPARE(component.installAction(), ComponentModelHelper::Install);
        QCOMPARE(component.childCount(), 0);
        // A component without a display text gives an invalid variant, not an empty string.
        QVERIFY(!component.data(Qt::DisplayRole).isValid());
    }

    void editRoleIsDisplayRole()
    {
        PackageManagerCore core;
        Component component(&core);
        // Both roles share one stored value, so the test writes through each role and reads
        // through the other.
        component.setData(QStringLiteral("shown"), Qt::DisplayRole);
        QCOMPARE(component.data(Qt::EditRole).toString(), QStringLiteral("shown"));
        component.setData(QStringLiteral("edited"), Qt::EditRole);
        QCOMPARE(component.data(Qt::DisplayRole).toString(), QStringLiteral("edited"));
    }

    void flagsAndActions()
    {
        PackageManagerCore core;
        Component component(&core);
        component.setEnabled(false);
        // Each step changes one flag: 49 - 32 = 17 when disabled, 17 + 64 = 81 when tristate, 81 -
        // 1 = 80 when not selectable.
        QCOMPARE(int(component.flags()), 17);
        component.setTristate(true);
        QCOMPARE(int(component.flags()), 81);
        component.setSelectable(false);
        QCOMPARE(int(component.flags()), 80);

        component.setInstallAction(ComponentModelHelper::KeepInstalled);
        QCOMPARE(component.installAction(), ComponentModelHelper::KeepInstalled);
        QCOMPARE(component.data(ComponentModelHelper::InstallActionRole)
                     .value<ComponentModelHelper::InstallAction>(),
            ComponentModelHelper::KeepInstalled);

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // QVariant writes the name of a custom type into the stream and looks it up again on
            // reading. The type name is therefore part of the stored format, which is why it is
            // compared below.
            out << QVariant::fromValue(ComponentModelHelper::Uninstall);
        }
        QDataStream in(bytes);
        QVariant read;
        in >> read;
        QCOMPARE(read.value<ComponentModelHelper::InstallAction>(), ComponentModelHelper::Uninstall);
        QCOMPARE(QMetaType::fromType<ComponentModelHelper::InstallAction>().name(),
            "Tessel::ComponentModelHelper::InstallAction");
    }

    void setCheckableRecordsValue()
    {
        PackageManagerCore core;
        Component checked(&core);
        checked.setCheckState(Qt::Checked);
        // Passing through the uncheckable state must not lose the check mark, and the last call
        // decides the recorded "Checkable" value.
        checked.setCheckable(false);
        checked.setCheckable(true);
        QCOMPARE(checked.checkState(), Qt::Checked);
        QCOMPARE(checked.variables().value(QStringLiteral("Checkable")), QStringLiteral("true"));

        Component fresh(&core);
        QSignalSpy spy(&fresh, &Component::valueChanged);
        fresh.setCheckable(false);
        QCOMPARE(fresh.variables().value(QStringLiteral("Checkable")), QStringLiteral("false"));
        QVERIFY(!fresh.isCheckable());
        // The value is recorded without valueChanged, unlike an ordinary change that listeners
        // would hear about.
        QCOMPARE(spy.count(), 0);
    }

    void childrenFollowVirtualVisibility()
    {
        PackageManagerCore core;
        auto *parent = new Component(&core);
        core.appendRootComponent(parent);
        parent->setValue(QStringLiteral("Name"), QStringLiteral("parent"));
        const QStringList names { QStringLiteral("v1"), QStringLiteral("v2") };
        for (const QString &name : names) {
            auto *child = new Component(&core);
            child->setValue(QStringLiteral("Name"), name);
            child->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
            parent->appendComponent(child);
        }

        // Both children are attached but virtual, so count, list and access by position all behave
        // as if there were none.
        QCOMPARE(parent->childCount(), 0);
        QVERIFY(!parent->isTristate());
        QVERIFY(parent->childItems().isEmpty());
        QVERIFY(!parent->childAt(0));

        // The setting is read on each query: the same children appear without being added again.
        PackageManagerCore::setVirtualComponentsVisible(true);
        QCOMPARE(parent->childCount(), 2);
        QCOMPARE(parent->childAt(0)->name(), QStringLiteral("v1"));
        QCOMPARE(parent->childAt(1)->name(), QStringLiteral("v2"));
        // -1 and 2 lie just outside the valid positions 0 and 1 and give null.
        QVERIFY(!parent->childAt(-1));
        QVERIFY(!parent->childAt(2));

        // Hangs below v1 to show the order of childItems(): a child is followed by its own
        // descendants before its next sibling, so g comes between v1 and v2.
        auto *grandChild = new Component(&core);
        grandChild->setValue(QStringLiteral("Name"), QStringLiteral("g"));
        parent->childAt(0)->appendComponent(grandChild);
        QList<Component *> items = parent->childItems();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0)->name(), QStringLiteral("v1"));
        QCOMPARE(items.at(1)->name(), QStringLiteral("g"));
        QCOMPARE(items.at(2)->name(), QStringLiteral("v2"));
    }

    void installActionTooltips()
    {
        QCOMPARE(ComponentModelHelper::installActionToolTip(ComponentModelHelper::Uninstall),
            QStringLiteral("Component is marked for uninstallation."));
        // A value with no tooltip or icon, here 7, must yield an empty text and a null icon.
        QVERIFY(ComponentModelHelper::installActionToolTip(
            ComponentModelHelper::InstallAction(7)).isEmpty());
        QVERIFY(iconCache().icon(ComponentModelHelper::InstallAction(7)).isNull());
    }
};

// The icon lookup above needs a GUI application, which the guiless variant does not create.
QTEST_MAIN(tst_ComponentModelHelper)

#include "tst_componentmodelhelper.moc"
