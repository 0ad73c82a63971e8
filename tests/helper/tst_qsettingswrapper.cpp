/*
 * Checks that values set through QSettingsWrapper reach the disk, can be read by another object,
 * and leave the file with the right mode. The writing wrapper lives in an inner block in each
 * test, because the file is examined only after its destructor has run. All stores lie in a
 * QTemporaryDir; for the native format QSettings::setPath() directs them there.
 */
#include "qsettingswrapper.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Tessel;

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

private slots:
    void fileStore()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("app.ini"));
        {
            QSettingsWrapper settings(path, QSettings::IniFormat);
            QCOMPARE(settings.format(), QSettings::IniFormat);
            QCOMPARE(settings.scope(), QSettings::UserScope);
            QCOMPARE(settings.fileName(), path);
            QVERIFY(settings.isWritable());
            // A missing key gives an invalid value, or the caller's default when there is one.
            QVERIFY(!settings.value(QLatin1String("ui/theme")).isValid());
            QCOMPARE(settings.value(QLatin1String("ui/theme"), QLatin1String("x")).toString(),
                QLatin1String("x"));
            settings.setValue(QLatin1String("ui/theme"), QLatin1String("dark"));
            settings.beginGroup(QLatin1String("ui"));
            // Inside the group the key is listed without its prefix, as "theme" and not
            // "ui/theme".
            QCOMPARE(settings.childKeys(), QStringList(QLatin1String("theme")));
            settings.endGroup();
        }
        QFile file(path);
        QVERIFY(file.exists());
        QVERIFY(file.permissions() & QFile::ReadGroup);
        QVERIFY(file.permissions() & QFile::ReadOther);

        QSettingsWrapper again(path, QSettings::IniFormat);
        QCOMPARE(again.value(QLatin1String("ui/theme")).toString(), QLatin1String("dark"));
        QCOMPARE(again.status(), QSettings::NoError);
    }

    // Only a file the settings object created is opened to group and others; a file
    // that was there keeps its mode, and a link never passes the change on.
    void permissionsOnClose_data()
    {
        QTest::addColumn<QString>("before"); // "none", "file" or "link"

        QTest::newRow("created by the settings object") << "none";
        QTest::newRow("existing file keeps its mode") << "file";
        QTest::newRow("link to a file keeps the target's mode") << "link";
    }

    // Writes one key and compares the mode of target.ini afterwards. In the "link" row the wrapper
    // is given app.ini, a link to target.ini; in the other rows path and target are the same file.
    void permissionsOnClose()
    {
        QFETCH(QString, before);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QLatin1String("target.ini"));
        const QString path = before == QLatin1String("link")
            ? dir.filePath(QLatin1String("app.ini")) : target;
        // Qt reports the rights of the current user in separate bits beside the owner's. A file
        // set to 0x7020 is read back as 0x7720 by its owner, and masking out 0x0700 makes the two
        // comparable.
        const QFile::Permissions userBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        // This is mode 0720, which no default would produce: group may write but not read. Both an
        // added read bit and a reset to a usual mode would show.
        const QFile::Permissions chosen = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::WriteGroup;
        if (before != QLatin1String("none")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(file.setPermissions(chosen));
        }
        if (before == QLatin1String("link"))
            QVERIFY(QFile::link(target, path));
        {
            QSettingsWrapper settings(path, QSettings::IniFormat);
            settings.setValue(QLatin1String("k"), 1);
        }
        QVERIFY(QFileInfo::exists(target));
        if (before == QLatin1String("none")) {
            QVERIFY(QFile(target).permissions() & QFile::ReadGroup);
            QVERIFY(QFile(target).permissions() & QFile::ReadOther);
        } else {
            QCOMPARE(QFile(target).permissions() & ~userBits, chosen);
        }
        // A plain QSettings reads the value through the path the wrapper was given, so in the
        // "link" row the link must still lead to the data.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QLatin1String("k")).toInt(), 1);
    }

    void nativeStoreByName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The path holds for the whole process and only for objects made afterwards, so it is set
        // before the first wrapper. Without it the test would write into the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        {
            QSettingsWrapper settings(QLatin1String("OrvoTest"), QLatin1String("App"));
            QCOMPARE(settings.format(), QSettings::NativeFormat);
            QCOMPARE(settings.scope(), QSettings::UserScope);
            QCOMPARE(settings.organizationName(), QLatin1String("OrvoTest"));
            settings.setValue(QLatin1String("k"), QLatin1String("v"));
        }
        // The constructor with an explicit scope must find the store that the shorter one above
        // wrote, whose defaults are the native format and the user scope.
        QSettingsWrapper settings(QSettingsWrapper::UserScope, QLatin1String("OrvoTest"),
            QLatin1String("App"));
        QCOMPARE(settings.value(QLatin1String("k")).toString(), QLatin1String("v"));
        QVERIFY(settings.fileName().startsWith(dir.path()));
    }
};

QTEST_GUILESS_MAIN(tst_QSettingsWrapper)

#include "tst_qsettingswrapper.moc"
