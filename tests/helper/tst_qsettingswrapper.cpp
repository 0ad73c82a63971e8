#include "qsettingswrapper.h"

#include <QtCore/QFile>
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
            QVERIFY(!settings.value(QLatin1String("ui/theme")).isValid());
            QCOMPARE(settings.value(QLatin1String("ui/theme"), QLatin1String("x")).toString(),
                QLatin1String("x"));
            settings.setValue(QLatin1String("ui/theme"), QLatin1String("dark"));
            settings.beginGroup(QLatin1String("ui"));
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

    void readPermissionKeepsOtherBits()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("app.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QFile::Permissions before = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::WriteGroup;
        QVERIFY(file.setPermissions(before));
        {
            QSettingsWrapper settings(path, QSettings::IniFormat);
            settings.setValue(QLatin1String("k"), 1);
        }
        QCOMPARE(QFile(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            before | QFile::ReadGroup | QFile::ReadOther);
    }

    void nativeStoreByName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        {
            QSettingsWrapper settings(QLatin1String("OrvoTest"), QLatin1String("App"));
            QCOMPARE(settings.format(), QSettings::NativeFormat);
            QCOMPARE(settings.scope(), QSettings::UserScope);
            QCOMPARE(settings.organizationName(), QLatin1String("OrvoTest"));
            settings.setValue(QLatin1String("k"), QLatin1String("v"));
        }
        QSettingsWrapper settings(QSettingsWrapper::UserScope, QLatin1String("OrvoTest"),
            QLatin1String("App"));
        QCOMPARE(settings.value(QLatin1String("k")).toString(), QLatin1String("v"));
        QVERIFY(settings.fileName().startsWith(dir.path()));
    }
};

QTEST_GUILESS_MAIN(tst_QSettingsWrapper)

#include "tst_qsettingswrapper.moc"
