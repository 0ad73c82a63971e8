/*
 * Checks the script object QDesktopServices by evaluating script text in a ScriptEngine and
 * comparing the results with what was prepared on the Qt side. findFiles builds a real directory
 * tree and reads back the matches as a list of paths. openUrl runs once per data row with a
 * recorder registered as URL handler, so the URL ends there and not in a desktop program. URL
 * handlers are shared by the whole process, so each row registers its own and removes them when it
 * ends.
 */
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>

#include "scriptengine.h"

using namespace Tessel;

namespace {

// Receives what the desktop would be asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // setUrlHandler() finds this method by its name at run time, so it has to stay a slot called
    // "open".
    void open(const QUrl &url) { urls.append(url); }
};

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class tst_QDesktopServicesProxy : public QObject
{
    Q_OBJECT

private slots:
    void findFiles();
    void openUrl_data();
    void openUrl();
};

void tst_QDesktopServicesProxy::findFiles()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    const QString root = dir.path();
    QDir tree(root);
    QVERIFY(tree.mkpath("sub") && tree.mkpath("Sub2/deeper") && tree.mkpath(".hidden"));
    for (const char *file : { "B.TXT", "a.txt", "c.log", ".dot.txt", "sub/d.txt",
             "Sub2/F.Txt", "Sub2/deeper/g.txt", ".hidden/e.txt" }) {
        QVERIFY2(touch(tree.filePath(file)), file);
    }
    // link.txt fits the pattern but is missing from the expected list: a linked file is not
    // reported.
    QVERIFY(QFile::link(tree.filePath("a.txt"), tree.filePath("link.txt")));
    // A linked directory is not followed.
    QVERIFY(touch(elsewhere.filePath("o.txt")));
    QVERIFY(QFile::link(elsewhere.path(), tree.filePath("linked")));

    ScriptEngine engine;
    engine.evaluate(QStringLiteral("var root = %1;").arg(ScriptEngine::stringLiteral(root)));
    const QJSValue found = engine.evaluate("QDesktopServices.findFiles(root, '*.TXT')");
    QVERIFY(found.isArray());
    // Case is ignored both in matching and in sorting, so a.txt precedes B.TXT. A directory's
    // files come before its subdirectories: Sub2/F.Txt precedes Sub2/deeper/g.txt. Hidden names
    // are left out.
    const QStringList relative { "a.txt", "B.TXT", "sub/d.txt", "Sub2/F.Txt",
        "Sub2/deeper/g.txt" };
    QStringList expected;
    for (const QString &path : relative)
        expected.append(root + QLatin1Char('/') + path);
    QCOMPARE(found.toVariant().toStringList(), expected);

    const QJSValue none = engine.evaluate("QDesktopServices.findFiles(root + '/missing', '*')");
    QVERIFY(none.isArray());
    QCOMPARE(none.property("length").toInt(), 0);
}

void tst_QDesktopServicesProxy::openUrl_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QUrl>("url");

    QTest::newRow("slashes") << "'/opt/product/readme.txt'"
                             << QUrl::fromLocalFile("/opt/product/readme.txt");
    // Eight backslashes here are four in the script text and two in the script's string; each such
    // pair becomes one slash.
    QTest::newRow("doubled backslashes") << "'/opt\\\\\\\\product\\\\\\\\readme.txt'"
                                         << QUrl::fromLocalFile("/opt/product/readme.txt");
    QTest::newRow("single backslashes") << "'/opt\\\\product\\\\readme.txt'"
                                        << QUrl::fromLocalFile("/opt/product/readme.txt");
    QTest::newRow("host name") << "'www.example.org'" << QUrl("http://www.example.org");
}

void tst_QDesktopServicesProxy::openUrl()
{
    QFETCH(QString, argument);
    QFETCH(QUrl, url);

    UrlRecorder recorder;
    for (const char *scheme : { "file", "http" })
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
    // Declared after the recorder, so the handlers are gone before it is destroyed, even when a
    // check returns early.
    const auto unset = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QLatin1String("file"));
        QDesktopServices::unsetUrlHandler(QLatin1String("http"));
    });

    ScriptEngine engine;
    const QJSValue result = engine.evaluate("QDesktopServices.openUrl(" + argument + ")");
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QCOMPARE(result.toBool(), true);
    QCOMPARE(recorder.urls, QList<QUrl> { url });
}

QTEST_MAIN(tst_QDesktopServicesProxy)

#include "tst_qdesktopservicesproxy.moc"
