#include "labelwithpixmap.h"
#include "spacewidget.h"
#include "sysinfo.h"
#include "utils.h"

#include "componentgraph.h"
#include "screenshot.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>

#include <functional>
#include <memory>

using namespace Tessel;

namespace {

constexpr qint64 GiB = 1024LL * 1024 * 1024;

LumoUpdater::VolumeInfo volume(qint64 size, qint64 available)
{
    LumoUpdater::VolumeInfo info;
    info.setVolumeDescriptor(QStringLiteral("disk"));
    info.setMountPath(QStringLiteral("/mnt/disk"));
    info.setSize(quint64(size));
    info.setAvailableSize(quint64(available));
    return info;
}

// The texts of the widget's two space labels: required, available.
QStringList texts(const SpaceWidget &widget)
{
    const QList<QLabel *> labels = widget.findChildren<QLabel *>(QString(),
        Qt::FindDirectChildrenOnly);
    QStringList result;
    for (QLabel *label : labels) {
        if (label->text() != QLatin1String("|"))
            result.append(label->text());
    }
    return result.mid(0, 2);
}

// Free bytes of the volume holding path, as df reports them.
qint64 dfAvailable(const QString &path)
{
    QProcess df;
    df.start(QStringLiteral("df"), { QStringLiteral("-B1"), QStringLiteral("--output=avail"), path });
    if (!df.waitForFinished() || df.exitCode() != 0)
        return -1;
    const QList<QByteArray> lines = df.readAllStandardOutput().trimmed().split('\n');
    return lines.size() == 2 ? lines.at(1).trimmed().toLongLong() : -1;
}

QString warningText(const SpaceWidget &widget, const char *name)
{
    auto *label = widget.findChild<LabelWithPixmap *>(QLatin1String(name));
    return label ? label->findChild<QLabel *>(QStringLiteral("LabelText"))->text() : QString();
}

bool shown(const SpaceWidget &widget, const char *name)
{
    auto *label = widget.findChild<LabelWithPixmap *>(QLatin1String(name));
    return label && !label->isHidden();
}

} // namespace

class tst_SpaceWidget : public QObject
{
    Q_OBJECT

private slots:
    void requiredOrFreedText_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing to do") << QStringList() << QString("Space required: 0.00 bytes");
        QTest::newRow("just below a kilobyte")
            << QStringList({ "B checked UncompressedSize=1023" })
            << QString("Space required: 1023.00 bytes");
        QTest::newRow("a removal")
            << QStringList({ "A installed=1.0 UncompressedSize=1048576" })
            << QString("Space freed: 1.00 MB");
    }

    // The engine's own figure, in the package manager (no installer overhead);
    // the text is empty until the widget is told to refresh it.
    void requiredOrFreedText()
    {
        QFETCH(QStringList, components);
        QFETCH(QString, text);
        ComponentGraph graph(ComponentGraph::PackageManager, components);
        if (graph["A"])
            graph["A"]->setCheckState(Qt::Unchecked);
        QVERIFY(graph.core->recalculateAllComponents());

        SpaceWidget widget(graph.core.get(), false);
        QCOMPARE(widget.objectName(), QString("SpaceItem"));
        QCOMPARE(texts(widget).first(), QString());
        widget.updateSpaceRequiredText();
        QCOMPARE(texts(widget).first(), text);
    }

    // The available space is the target volume's, as df sees it; with no
    // target, or a volume the system does not list, no figure at all.
    void availableSpace()
    {
        QTemporaryDir dir;
        ComponentGraph graph(ComponentGraph::Installer, {});
        const QString target = dir.filePath(QStringLiteral("not/yet/there"));
        graph.core->setValue(QStringLiteral("TargetDir"), target);
        std::unique_ptr<SpaceWidget> widget;
        // Other programs write to the volume meanwhile: compare when df reads
        // the same figure before and after.
        auto availableAsDfSays = [&](const std::function<void()> &refresh) {
            for (int attempt = 0; attempt < 20; ++attempt) {
                const QString before = humanReadableSize(dfAvailable(dir.path()));
                refresh();
                if (humanReadableSize(dfAvailable(dir.path())) == before)
                    return texts(*widget).at(1) == QStringLiteral("Space available: ") + before;
            }
            return false;
        };
        QVERIFY(dfAvailable(dir.path()) >= 0);
        QVERIFY(availableAsDfSays([&] { widget = std::make_unique<SpaceWidget>(graph.core.get(), true); }));

        const QString before = texts(*widget).first();
        emit graph.core->installDirectoryChanged(QString());
        QCOMPARE(texts(*widget).at(1), QString());
        QVERIFY(availableAsDfSays([&] { emit graph.core->installDirectoryChanged(dir.path()); }));
        QCOMPARE(texts(*widget).first(), before);

        ComponentGraph noTarget(ComponentGraph::Installer, {});
        SpaceWidget empty(noTarget.core.get(), false);
        QCOMPARE(texts(empty).at(1), QString());
    }

    // What the engine's check finds decides which warning shows; each check
    // starts from both hidden.
    void warningsFollowTheEngine()
    {
        ComponentGraph graph(ComponentGraph::PackageManager,
            { "B checked UncompressedSize=1023" });
        PackageManagerCore *core = graph.core.get();
        core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/mnt/disk/target"));
        core->settings().setLocalCachePath(QStringLiteral("/mnt/disk/cache"));
        auto *d = PackageManagerCorePrivate::get(core);
        QVERIFY(core->recalculateAllComponents());

        SpaceWidget widget(core, true);
        QVERIFY(!shown(widget, "SpaceWarning"));
        QVERIFY(!shown(widget, "SpaceRecommendation"));

        d->setVolumeLookup([](const QString &) { return volume(GiB, 100); });
        QVERIFY(!core->checkAvailableSpace());
        QCOMPARE(texts(widget).first(), QString("Space required: 1023.00 bytes"));
        QVERIFY(shown(widget, "SpaceWarning"));
        QVERIFY(!shown(widget, "SpaceRecommendation"));
        QCOMPARE(warningText(widget, "SpaceWarning"),
            QString("There is not enough disk space for the installation"));

        graph["B"]->setValue(QStringLiteral("UncompressedSize"), QString::number(60 * GiB));
        QVERIFY(core->recalculateAllComponents());
        d->setVolumeLookup([](const QString &) { return volume(1024 * GiB, 900 * GiB); });
        QVERIFY(core->checkAvailableSpace());
        QCOMPARE(texts(widget).first(), QString("Space required: 60.00 GB"));
        QVERIFY(!shown(widget, "SpaceWarning"));
        QVERIFY(shown(widget, "SpaceRecommendation"));
        QCOMPARE(warningText(widget, "SpaceRecommendation"),
            QString("Space required on your hard drive is more than 50.00 GB"));
        widget.resize(700, widget.sizeHint().height());
        saveScreenshot(&widget, QStringLiteral("space-widget-recommendation"));

        graph["B"]->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1023"));
        QVERIFY(core->recalculateAllComponents());
        QVERIFY(core->checkAvailableSpace());
        QVERIFY(!shown(widget, "SpaceWarning"));
        QVERIFY(!shown(widget, "SpaceRecommendation"));

        // Not sent on this platform, still shown when it comes.
        emit core->availableSpaceChanged(PackageManagerCore::SpaceExceedsExecutableLimit);
        QVERIFY(shown(widget, "SpaceWarning"));
        QCOMPARE(warningText(widget, "SpaceWarning"),
            QString("Space exceeds the supported executable size 4.00 GB in Windows"));
        emit core->availableSpaceChanged(PackageManagerCore::SpaceInfo(7));
        QVERIFY(!shown(widget, "SpaceWarning"));
        QVERIFY(!shown(widget, "SpaceRecommendation"));

        // Without warnings only the required space follows.
        SpaceWidget plain(core, false);
        QVERIFY(!plain.findChild<LabelWithPixmap *>());
        emit core->availableSpaceChanged(PackageManagerCore::SpaceInsufficient);
        QCOMPARE(texts(plain).first(), QString("Space required: 1023.00 bytes"));
        QVERIFY(!plain.findChild<LabelWithPixmap *>());
    }

    // Where there is room the line is one line; in a column narrower than it
    // the figures wrap, and every text stays inside the widget instead of
    // being cut at its right edge.
    void narrowColumnWraps()
    {
        QTemporaryDir dir;
        ComponentGraph graph(ComponentGraph::Installer, {});
        graph.core->setValue(QStringLiteral("TargetDir"), dir.path());
        SpaceWidget widget(graph.core.get(), false);
        widget.updateSpaceRequiredText();
        const int lineWidth = widget.sizeHint().width();
        const QList<QLabel *> labels = widget.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        widget.resize(lineWidth + 100, widget.heightForWidth(lineWidth + 100));
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        for (QLabel *label : labels)
            QVERIFY2(label->height() < 2 * label->fontMetrics().lineSpacing(), qPrintable(label->text()));

        QVERIFY2(widget.minimumSizeHint().width() < lineWidth * 2 / 3,
            qPrintable(QString::number(widget.minimumSizeHint().width())));
        widget.resize(lineWidth * 2 / 3, widget.heightForWidth(lineWidth * 2 / 3));
        QTRY_COMPARE(widget.width(), lineWidth * 2 / 3);
        QCoreApplication::processEvents();
        for (QLabel *label : labels) {
            QVERIFY2(label->geometry().right() < widget.width(), qPrintable(label->text()));
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        }
        saveScreenshot(&widget, QStringLiteral("space-widget-narrow"));
    }
};

QTEST_MAIN(tst_SpaceWidget)

#include "tst_spacewidget.moc"
