#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "pathutils.h"

using namespace Tessel;

class tst_PathUtils : public QObject
{
    Q_OBJECT

private slots:
    void isPlainPathSegment_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("name") << "archive.7z" << true;
        QTest::newRow("hidden name") << ".config" << true;
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("leading slash") << "/etc" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
    }

    void isPlainPathSegment()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(Tessel::isPlainPathSegment(name), plain);
    }

    void isPathInside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("strictly");  // inclusive = false
        QTest::addColumn<bool>("inclusive"); // inclusive = true

        QTest::newRow("child") << "/opt/app/bin" << "/opt/app" << true << true;
        QTest::newRow("deep child") << "/opt/app/a/b/c" << "/opt/app" << true << true;
        QTest::newRow("same name prefix") << "/opt/app2" << "/opt/app" << false << false;
        QTest::newRow("same name prefix child") << "/opt/app2/bin" << "/opt/app" << false << false;
        QTest::newRow("directory itself") << "/opt/app" << "/opt/app" << false << true;
        QTest::newRow("trailing separators") << "/opt/app/" << "/opt/app//" << false << true;
        QTest::newRow("parent") << "/opt" << "/opt/app" << false << false;
        QTest::newRow("sibling") << "/opt/other" << "/opt/app" << false << false;
        QTest::newRow("dot dot leaves") << "/opt/app/../app2/x" << "/opt/app" << false << false;
        QTest::newRow("dot dot back to itself") << "/opt/app/x/.." << "/opt/app" << false << true;
        QTest::newRow("dot dot stays inside") << "/opt/app/x/../y" << "/opt/app" << true << true;
        QTest::newRow("dot and doubled separators") << "//opt/./app///bin" << "/opt/app" << true << true;
        QTest::newRow("unclean directory") << "/opt/app/bin" << "/opt/x/../app/." << true << true;
        QTest::newRow("below root") << "/x" << "/" << true << true;
        QTest::newRow("root itself") << "/" << "/" << false << true;
        QTest::newRow("root in child") << "/" << "/x" << false << false;
        QTest::newRow("relative child") << "a/b" << "a" << true << true;
        QTest::newRow("relative prefix") << "ab" << "a" << false << false;
        QTest::newRow("relative leaves") << "a/../../b" << "a" << false << false;
        QTest::newRow("resource") << ":/qt-project.org/x" << ":/qt-project.org" << true << true;
        QTest::newRow("resource prefix") << ":/qt-project.orgx" << ":/qt-project.org" << false << false;
        QTest::newRow("empty path") << "" << "/opt/app" << false << false;
        QTest::newRow("empty directory") << "/opt/app" << "" << false << false;
        QTest::newRow("letter case counts") << "/opt/App/bin" << "/opt/app" << false << false;
    }

    void isPathInside()
    {
        QFETCH(QString, path);
        QFETCH(QString, directory);
        QFETCH(bool, strictly);
        QFETCH(bool, inclusive);
        QCOMPARE(Tessel::isPathInside(path, directory, false), strictly);
        QCOMPARE(Tessel::isPathInside(path, directory, true), inclusive);
    }

    void entryExists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("file") << "file" << true;
        QTest::newRow("directory") << "dir" << true;
        QTest::newRow("link to file") << "fileLink" << true;
        QTest::newRow("dangling link") << "dangling" << true;
        QTest::newRow("link loop") << "loop" << true;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("below a file") << "file/x" << false;
        QTest::newRow("through a dangling link") << "dangling/x" << false;
        QTest::newRow("empty") << "" << false;
    }

    void entryExists()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        file.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir")));
        QVERIFY(QFile::link(QStringLiteral("file"), dir.filePath(QStringLiteral("fileLink"))));
        QVERIFY(QFile::link(QStringLiteral("gone"), dir.filePath(QStringLiteral("dangling"))));
        QVERIFY(QFile::link(QStringLiteral("loop"), dir.filePath(QStringLiteral("loop"))));

        QCOMPARE(Tessel::entryExists(name.isEmpty() ? QString() : dir.filePath(name)), exists);
    }
};

QTEST_GUILESS_MAIN(tst_PathUtils)

#include "tst_pathutils.moc"
