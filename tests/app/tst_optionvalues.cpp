/*
 * Checks how command line values become settings: key and value arguments, repository lists,
 * automatic answers for message boxes and file dialogs, and the path of the control script. The
 * functions are called directly with literal input, and the expected results pin down the odd
 * forms: empty items, repeated keys, a second equals sign. Log output counts as a result as well,
 * caught by a message handler in one test and by ignoreMessage() in another.
 */
#include <QtTest/QtTest>
#include <QtWidgets/QMessageBox>

#include "commandlineparser.h"
#include "optionvalues.h"

namespace {
// A Qt message handler is a plain function and can't carry state, so the list reaches it through
// this pointer, which must be set before the handler is installed.
QStringList *capturedMessages = nullptr;
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages->append(message);
}
}

class tst_OptionValues : public QObject
{
    Q_OBJECT

private slots:
    void userArguments()
    {
        // The first "=" splits, so "/opt/a=b" stays whole; arguments without one are left out, and
        // the later "Key" replaces the earlier.
        const QHash<QString, QString> values = OptionValues::userArguments(
            { "install", "pkg.a", "TargetDir=/opt/a=b", "=anonymous", "Key=first", "Key=second", "Empty=" });
        const QHash<QString, QString> expected {
            { "TargetDir", "/opt/a=b" }, { "", "anonymous" }, { "Key", "second" }, { "Empty", "" }
        };
        QCOMPARE(values, expected);
    }

    void repositoriesAreLoggedMasked()
    {
        QStringList messages;
        capturedMessages = &messages;
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        const QStringList list = OptionValues::repositories(",https://u:secret@h/r,, file:///x ,");
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the handler in place.
        qInstallMessageHandler(previous);

        // Empty items are dropped and spaces kept. The returned URL still has its user and
        // password; the masking is confined to the log.
        QCOMPARE(list, QStringList({ "https://u:secret@h/r", " file:///x " }));
        QCOMPARE(messages, QStringList({ "Adding custom repository: \"https://******@h/r\"",
                                "Adding custom repository: \" file:///x \"" }));
    }

    void messageBoxAnswers_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("stored");

        const auto yes = QString::number(QMessageBox::Yes);
        const auto cancel = QString::number(QMessageBox::Cancel);
        QTest::newRow("all stored") << QStringList { "a.id=Yes", "b.id=Cancel=ignored" } << QString()
                                    << QStringList { "a.id:" + yes, "b.id:" + cancel };
        // Answers are stored as they are read: a.id is kept, b.id stops the run with the error,
        // and c.id is not reached.
        QTest::newRow("no =, earlier answers stay")
            << QStringList { "a.id=Yes", "b.id", "c.id=Yes" } << QString("Incorrect arguments for auto-answer")
            << QStringList { "a.id:" + yes };
        QTest::newRow("button names are case-sensitive")
            << QStringList { "a.id=yes" } << QString("Invalid button value QMessageBox::yes ") << QStringList();
        QTest::newRow("unknown button") << QStringList { "a.id=Maybe", "b.id=Yes" }
                                        << QString("Invalid button value QMessageBox::Maybe ") << QStringList();
        QTest::newRow("two-word button") << QStringList { "x=YesToAll" } << QString()
                                         << QStringList { "x:" + QString::number(QMessageBox::YesToAll) };
    }

    void messageBoxAnswers()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, result);
        QFETCH(QStringList, stored);

        QStringList answers;
        QCOMPARE(OptionValues::setMessageBoxAutomaticAnswers(list, [&answers](const QString &id, int button) {
            answers.append(id + QLatin1Char(':') + QString::number(button));
        }), result);
        QCOMPARE(answers, stored);
    }

    void fileDialogAnswers()
    {
        // The result is a list of pairs, so both answers for "a" survive in order. Unlike in
        // userArguments, a second "=" cuts the value: "/one=two" gives "/one".
        const auto answers = OptionValues::fileDialogAutomaticAnswers("a=/tmp/x,,skipped,b=/one=two,a=/tmp/y");
        const QList<QPair<QString, QString>> expected { { "a", "/tmp/x" }, { "b", "/one" }, { "a", "/tmp/y" } };
        QCOMPARE(answers, expected);
    }

    void controlScript()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString existing = dir.filePath("control.qs");
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        CommandLineParser parser;
        QVERIFY(parser.parse({ "/p" }));
        QCOMPARE(OptionValues::controlScript(parser, QString()), QString());
        // A configured name is resolved inside the resources, while a path given as an option
        // replaces it and is returned as it stands.
        QCOMPARE(OptionValues::controlScript(parser, "ctl.qs"), QString(":/metadata/installer-config/ctl.qs"));

        QVERIFY(parser.parse({ "/p", "--script", existing }));
        QCOMPARE(OptionValues::controlScript(parser, "ctl.qs"), existing);

        const QString missing = dir.filePath("missing.qs");
        // A path to a file that doesn't exist is still returned, with just a debug message to
        // tell.
        QVERIFY(parser.parse({ "/p", "-s", missing }));
        QTest::ignoreMessage(QtDebugMsg, "Script file does not exist.");
        QCOMPARE(OptionValues::controlScript(parser, "ctl.qs"), missing);
    }
};

QTEST_GUILESS_MAIN(tst_OptionValues)
#include "tst_optionvalues.moc"
