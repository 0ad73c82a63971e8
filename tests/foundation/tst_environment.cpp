/*
 * Checks the overrides that Environment keeps on top of the system's variables. A temporary value
 * set on the shared instance must win in value(), be merged into an environment by applyTo(), and
 * reach a child process, while the process's own environment stays as it was. The instance and the
 * system variables outlive each test, so each case works with names of its own.
 */
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include "environment.h"

using LumoUpdater::Environment;

class tst_Environment : public QObject
{
    Q_OBJECT

private slots:
    // Every row has a different variable name because neither the overrides nor the qputenv()
    // values are taken back. A reused name would carry the earlier row's value.
    void value_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("systemValue");
        QTest::addColumn<QStringList>("overrides");
        QTest::addColumn<QString>("expected");

        QTest::newRow("neither set gives the default") << "ORVO_ENV_UNSET" << QByteArray()
            << QStringList() << "fallback";
        QTest::newRow("system value") << "ORVO_ENV_SYSTEM" << QByteArray("from system")
            << QStringList() << "from system";
        // An override with an empty string still counts as set: the answer is "" and neither the
        // system value nor the fallback.
        QTest::newRow("empty override hides the system value") << "ORVO_ENV_EMPTY"
            << QByteArray("from system") << QStringList { QString("") } << "";
        QTest::newRow("second override wins") << "ORVO_ENV_TWICE" << QByteArray()
            << QStringList { "first", "second" } << "second";
    }

    void value()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, systemValue);
        QFETCH(QStringList, overrides);

        // A null array means that the variable stays unset, which is not the same as setting it to
        // nothing.
        if (!systemValue.isNull())
            qputenv(name.toLatin1(), systemValue);
        for (const QString &value : overrides)
            Environment::instance().setTemporaryValue(name, value);

        QTEST(Environment::instance().value(name, QStringLiteral("fallback")), "expected");
        // The override must not have been written through to the real environment.
        QCOMPARE(qgetenv(name.toLatin1()), systemValue);
    }

    void applyToEnvironment()
    {
        Environment::instance().setTemporaryValue(QStringLiteral("ORVO_ENV_APPLIED"),
            QStringLiteral("new"));

        QProcessEnvironment given;
        given.insert(QStringLiteral("ORVO_ENV_APPLIED"), QStringLiteral("old"));
        given.insert(QStringLiteral("ORVO_ENV_KEPT"), QStringLiteral("kept"));

        const QProcessEnvironment result = Environment::instance().applyTo(given);
        QCOMPARE(result.value(QStringLiteral("ORVO_ENV_APPLIED")), QStringLiteral("new"));
        QCOMPARE(result.value(QStringLiteral("ORVO_ENV_KEPT")), QStringLiteral("kept"));
        // applyTo() works on a copy, so the environment passed in keeps "old".
        QCOMPARE(given.value(QStringLiteral("ORVO_ENV_APPLIED")), QStringLiteral("old"));

        // An override is added even where the environment had no such variable to replace.
        QProcessEnvironment lacking;
        QCOMPARE(Environment::instance().applyTo(lacking).value(QStringLiteral("ORVO_ENV_APPLIED")),
            QStringLiteral("new"));
    }

    void childSeesOverrides_data()
    {
        QTest::addColumn<bool>("throughProcessObject");
        QTest::newRow("environment given to the process") << false;
        QTest::newRow("process object left at its default") << true;
    }

    void childSeesOverrides()
    {
        QFETCH(bool, throughProcessObject);
        const QString name = QStringLiteral("ORVO_ENV_CHILD");
        qputenv("ORVO_ENV_INHERITED", "inherited");
        Environment::instance().setTemporaryValue(name, QStringLiteral("for the child"));

        QProcess process;
        if (throughProcessObject) {
            // A new QProcess has no environment of its own and inherits the parent's. Giving it
            // the overrides alone would end that inheritance, which the second printed value would
            // show.
            Environment::instance().applyTo(&process);
        } else {
            process.setProcessEnvironment(
                Environment::instance().applyTo(QProcessEnvironment::systemEnvironment()));
        }
        // The shell prints both variables with a bar between them, so the expected output is "for
        // the child|inherited".
        process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"),
            QStringLiteral("printf '%s|%s' \"$ORVO_ENV_CHILD\" \"$ORVO_ENV_INHERITED\"") });
        QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));

        const QStringList output = QString::fromLocal8Bit(process.readAllStandardOutput())
            .split(QLatin1Char('|'));
        QCOMPARE(output.value(0), QStringLiteral("for the child"));
        QCOMPARE(output.value(1), QStringLiteral("inherited"));
        QVERIFY2(!qEnvironmentVariableIsSet("ORVO_ENV_CHILD"),
            "the override reached the installer's own environment");
    }
};

QTEST_GUILESS_MAIN(tst_Environment)
#include "tst_environment.moc"
