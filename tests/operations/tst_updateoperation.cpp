#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <climits>
#include <unistd.h>

using LumoUpdater::UpdateOperation;

namespace {

// Makes the base's helpers reachable; the steps do nothing.
class ProbeOperation : public UpdateOperation
{
public:
    explicit ProbeOperation(Tessel::PackageManagerCore *core = nullptr, const QString &name = "Probe")
        : UpdateOperation(core)
    {
        setName(name);
    }

    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

    using UpdateOperation::argumentKeyValue;
    using UpdateOperation::checkArgumentCount;
    using UpdateOperation::parsePerformOperationArguments;
    using UpdateOperation::registerForDelayedDeletion;
    using UpdateOperation::skipUndoOperation;
    using UpdateOperation::variableReplacement;
};

QDomElement valueElement(const QDomDocument &doc, const QString &name)
{
    const QDomNodeList values = doc.elementsByTagName("value");
    for (int i = 0; i < values.size(); ++i) {
        if (values.at(i).toElement().attribute("name") == name)
            return values.at(i).toElement();
    }
    return QDomElement();
}

} // namespace

class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private slots:
    void argumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("performArguments");
        QTest::addColumn<QString>("error");

        QTest::newRow("marker ends the perform arguments")
            << QStringList { "a", "b", "UNDOOPERATION", "c" } << 2 << 2 << QString()
            << QStringList { "a", "b" } << QString();
        QTest::newRow("marker first")
            << QStringList { "UNDOOPERATION", "a" } << 0 << 0 << QString() << QStringList() << QString();
        QTest::newRow("lower-case marker is an argument")
            << QStringList { "a", "undooperation" } << 1 << 1 << QString()
            << QStringList { "a", "undooperation" }
            << "Invalid arguments in Probe: 2 arguments given, exactly 1 arguments expected.";
        QTest::newRow("exactly")
            << QStringList { "a" } << 2 << 2 << QString() << QStringList { "a" }
            << "Invalid arguments in Probe: 1 arguments given, exactly 2 arguments expected.";
        QTest::newRow("at least")
            << QStringList() << 1 << INT_MAX << QString() << QStringList()
            << "Invalid arguments in Probe: 0 arguments given, at least 1 arguments expected.";
        QTest::newRow("not more than")
            << QStringList { "a", "b", "c", "d" } << 0 << 3 << QString() << QStringList { "a", "b", "c", "d" }
            << "Invalid arguments in Probe: 4 arguments given, not more than 3 arguments expected.";
        QTest::newRow("one or the other")
            << QStringList { "a" } << 2 << 3 << QString() << QStringList { "a" }
            << "Invalid arguments in Probe: 1 arguments given, 2 or 3 arguments expected.";
        QTest::newRow("range with description")
            << QStringList { "a" } << 2 << 5 << "<a> <b>" << QStringList { "a" }
            << "Invalid arguments in Probe: 1 arguments given, 2 to 5 arguments expected in the form: <a> <b>.";
    }

    void argumentCount()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QString, description);
        QFETCH(QStringList, performArguments);
        QFETCH(QString, error);

        ProbeOperation op;
        op.setArguments(arguments);
        QCOMPARE(op.parsePerformOperationArguments(), performArguments);
        QCOMPARE(op.checkArgumentCount(minimum, maximum, description), error.isEmpty());
        QCOMPARE(op.error(), error.isEmpty() ? int(UpdateOperation::NoError)
                                             : int(UpdateOperation::InvalidArguments));
        QCOMPARE(op.errorString(), error);
    }

    void skipUndo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("skip");
        // -1: no engine
        QTest::newRow("no engine, marker") << -1 << true << true;
        QTest::newRow("no engine, no marker") << -1 << false << false;
        QTest::newRow("unfinished, marker") << int(Tessel::PackageManagerCore::Unfinished) << true << true;
        QTest::newRow("success, marker") << int(Tessel::PackageManagerCore::Success) << true << true;
        QTest::newRow("failure, marker") << int(Tessel::PackageManagerCore::Failure) << true << false;
        QTest::newRow("canceled, marker") << int(Tessel::PackageManagerCore::Canceled) << true << false;
        QTest::newRow("running, no marker") << int(Tessel::PackageManagerCore::Running) << false << false;
    }

    void skipUndo()
    {
        QFETCH(int, status);
        QFETCH(bool, marker);
        QFETCH(bool, skip);

        Tessel::PackageManagerCore core;
        if (status >= 0)
            Tessel::PackageManagerCorePrivate::get(&core)->setStatus(status);
        ProbeOperation op(status >= 0 ? &core : nullptr);
        op.setArguments(marker ? QStringList { "a", "UNDOOPERATION", "" } : QStringList { "a" });
        QCOMPARE(op.skipUndoOperation(), skip);
    }

    void argumentKeyValue_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QStringList { "mode", "modes=x" } << "default";
        QTest::newRow("empty value") << QStringList { "mode=" } << "";
        QTest::newRow("value holding =") << QStringList { "a", "mode=x=y" } << "x=y";
        QTest::newRow("after the marker") << QStringList { "UNDOOPERATION", "mode=u" } << "u";
        QTest::newRow("key is case-sensitive") << QStringList { "Mode=x" } << "default";
    }

    void argumentKeyValue()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        ProbeOperation op;
        op.setArguments(arguments);
        QCOMPARE(op.argumentKeyValue("mode", "default"), expected);
    }

    void argumentKeyValueFirstOfSeveralWins()
    {
        ProbeOperation op;
        op.setArguments({ "mode=a", "x", "mode=b" });
        QTest::ignoreMessage(QtWarningMsg, "There are multiple keys in the arguments calling Probe. "
                             "Only the first found mode is used: mode=a; x; mode=b");
        QCOMPARE(op.argumentKeyValue("mode"), QString("a"));
    }

    void errorAndValues()
    {
        Tessel::PackageManagerCore core;
        ProbeOperation op(&core);
        QCOMPARE(op.value("installer").value<Tessel::PackageManagerCore *>(), &core);
        QVERIFY(!op.hasValue("never"));
        QVERIFY(!op.value("never").isValid());

        op.setError(UpdateOperation::UserDefinedError, "first");
        op.setError(UpdateOperation::InvalidArguments);
        QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(op.errorString(), QString("first"));
        op.setError(UpdateOperation::UserDefinedError, "");
        QCOMPARE(op.errorString(), QString());

        op.setArguments({ "a", "b c" });
        QCOMPARE(op.operationCommand(), QString("Probe a b c"));
        op.clear();
        QVERIFY(op.arguments().isEmpty());
        QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    }

    void variableReplacement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("result");
        QTest::newRow("old value, cleaned") << "/opt/old//" << true << "/opt/new";
        QTest::newRow("no variable holds it") << "/opt/other" << false << "/opt/other";
        QTest::newRow("variable without _OLD") << "/opt/new" << false << "/opt/new";
        QTest::newRow("_OLD without a current variable") << "/opt/orphan" << false << "/opt/orphan";
    }

    void variableReplacement()
    {
        QFETCH(QString, text);
        QFETCH(bool, replaced);
        QFETCH(QString, result);

        Tessel::PackageManagerCore core;
        core.setValue("Dir", "/opt/new");
        core.setValue("Dir_OLD", "/opt/old");
        core.setValue("Gone_OLD", "/opt/orphan");
        ProbeOperation op(&core);
        QString value = text;
        QCOMPARE(op.variableReplacement(&value), replaced);
        QCOMPARE(value, result);

        ProbeOperation withoutEngine;
        QVERIFY(!withoutEngine.variableReplacement(&value));
    }

    void delayedDeletionGoesToTheEngine()
    {
        Tessel::PackageManagerCore core;
        core.addFilesForDelayedDeletion({ "/earlier" });
        {
            ProbeOperation op(&core);
            op.registerForDelayedDeletion({ "/a", "/b" });
            QCOMPARE(op.filesForDelayedDeletion(), QStringList({ "/a", "/b" }));
        }
        QCOMPARE(core.filesForDelayedDeletion(), QStringList({ "/earlier", "/a", "/b" }));
    }

    void deleteFileNowOrLater()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ProbeOperation op;
        QVERIFY(op.deleteFileNowOrLater(QString()));
        QVERIFY(op.deleteFileNowOrLater(dir.filePath("missing")));

        QFile file(dir.filePath("f"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(dir.filePath("missing"), dir.filePath("dangling")));
        QVERIFY(op.deleteFileNowOrLater(file.fileName()));
        QVERIFY(op.deleteFileNowOrLater(dir.filePath("dangling")));
        QVERIFY(!QFileInfo(dir.filePath("dangling")).isSymLink());
        QVERIFY(!file.exists());
        QVERIFY(op.filesForDelayedDeletion().isEmpty());
    }

    // A file that can neither be removed nor moved away is reported, not dropped.
    void deleteFileNowOrLaterFailure()
    {
        const QByteArray childDir = qgetenv("ORVO_LOCKED_DIR");
        if (childDir.isEmpty() && geteuid() == 0) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            QVERIFY(QDir().mkdir(dir.filePath("locked")));
            QFile file(dir.filePath("locked/f"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7555)));
            QVERIFY(QFile::setPermissions(dir.filePath("locked"), QFile::Permissions(0x5555)));
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ORVO_LOCKED_DIR", dir.filePath("locked"));
            child.setProcessEnvironment(env);
            child.start("setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups",
                                     QCoreApplication::applicationFilePath(),
                                     "deleteFileNowOrLaterFailure" });
            QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
            QFile::setPermissions(dir.filePath("locked"), QFile::Permissions(0x7755));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     child.readAllStandardOutput() + child.readAllStandardError());
            QVERIFY(file.exists());
            return;
        }
        if (childDir.isEmpty())
            QSKIP("needs a directory whose entries this user cannot remove; run as root");

        const QString path = QString::fromLocal8Bit(childDir) + "/f";
        ProbeOperation op;
        QString error;
        QVERIFY(!op.deleteFileNowOrLater(path, &error));
        QVERIFY2(error.startsWith(QString("Renaming file \"%1\" to \"%2/f.").arg(path, QDir::tempPath())),
                 qPrintable(error));
        QVERIFY2(error.endsWith(": Permission denied"), qPrintable(error));
        QCOMPARE(op.error(), int(UpdateOperation::NoError));
        QVERIFY(op.filesForDelayedDeletion().isEmpty());
    }

    void relocation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read"); // %I: the directory of the running program

        QTest::newRow("below the target") << "Probe" << "/opt/app/bin/tool"
                                          << "@RELOCATABLE_PATH@/bin/tool" << "%I/bin/tool";
        QTest::newRow("the target itself") << "Probe" << "/opt/app" << "@RELOCATABLE_PATH@" << "%I";
        QTest::newRow("cleaned below the target") << "Probe" << "/opt/app/./bin//x"
                                                  << "@RELOCATABLE_PATH@/bin/x" << "%I/bin/x";
        QTest::newRow("leaves the target after cleaning") << "Probe" << "/opt/app/../lib"
                                                          << "/opt/app/../lib" << "/opt/app/../lib";
        QTest::newRow("sibling sharing the prefix text") << "Probe" << "/opt/app2/x"
                                                         << "/opt/app2/x" << "/opt/app2/x";
        QTest::newRow("not a path") << "Probe" << "--verbose" << "--verbose" << "--verbose";
        QTest::newRow("token glued to a name is no path") << "Probe" << "@RELOCATABLE_PATH@x"
                                                          << "@RELOCATABLE_PATH@x" << "@RELOCATABLE_PATH@x";
        QTest::newRow("execute keeps the text as written") << "Execute" << "/opt/app//bin/x"
                                                           << "@RELOCATABLE_PATH@//bin/x" << "%I/bin/x";
    }

    void relocation()
    {
        QFETCH(QString, name);
        QFETCH(QString, argument);
        QFETCH(QString, stored);
        QFETCH(QString, read);

        Tessel::PackageManagerCore core;
        core.setValue("TargetDir", "/opt/app");
        ProbeOperation writer(&core, name);
        writer.setArguments({ argument });
        writer.setValue("path", argument);
        const QDomDocument doc = writer.toXml();
        QCOMPARE(doc.elementsByTagName("argument").at(0).toElement().text(), stored);
        if (name != "Execute")
            QCOMPARE(valueElement(doc, "path").text(), stored);

        ProbeOperation reader(&core, name);
        QVERIFY(reader.fromXml(doc.toString()));
        const QString expected = QString(read).replace("%I", QCoreApplication::applicationDirPath());
        QCOMPARE(reader.arguments(), QStringList(expected));
        if (name != "Execute")
            QCOMPARE(reader.value("path").toString(), expected);
    }

    // What gives an argument its meaning stays in the stored form: a trailing
    // separator (a folder's content), a final ".", a ".." after a name.
    void argumentForm_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read"); // %I: the directory of the running program

        QTest::newRow("trailing separator") << "/opt/app/share/tmpl/"
                                            << "@RELOCATABLE_PATH@/share/tmpl/" << "%I/share/tmpl/";
        QTest::newRow("the target with a separator") << "/opt/app/" << "@RELOCATABLE_PATH@/" << "%I/";
        QTest::newRow("final dot") << "/opt/app/share/." << "@RELOCATABLE_PATH@/share/."
                                   << "%I/share/.";
        QTest::newRow("dot-dot after a name") << "/opt/app/link/../x" << "@RELOCATABLE_PATH@/link/../x"
                                              << "%I/link/../x";
        QTest::newRow("empty and dot segments go") << "/opt/app/./a//b/" << "@RELOCATABLE_PATH@/a/b/"
                                                   << "%I/a/b/";
        QTest::newRow("dot-dot above the target is cleaned") << "/opt/app/../app/x/"
                                                             << "@RELOCATABLE_PATH@/x/" << "%I/x/";
        QTest::newRow("an earlier release's form") << "" << "@RELOCATABLE_PATH@/bin/x" << "%I/bin/x";
    }

    void argumentForm()
    {
        QFETCH(QString, argument);
        QFETCH(QString, stored);
        QFETCH(QString, read);

        Tessel::PackageManagerCore core;
        core.setValue("TargetDir", "/opt/app");
        QString xml = "<operation><arguments><argument>" + stored + "</argument></arguments></operation>";
        if (!argument.isEmpty()) {
            ProbeOperation writer(&core);
            writer.setArguments({ argument });
            const QDomDocument doc = writer.toXml();
            QCOMPARE(doc.elementsByTagName("argument").at(0).toElement().text(), stored);
            xml = doc.toString();
        }
        ProbeOperation reader(&core);
        QVERIFY(reader.fromXml(xml));
        QCOMPARE(reader.arguments(),
            QStringList(QString(read).replace("%I", QCoreApplication::applicationDirPath())));
    }

    void storedForm()
    {
        Tessel::PackageManagerCore core;
        core.setValue("TargetDir", "/opt/app");
        ProbeOperation op(&core);
        op.setArguments({ "/opt/app/a", "b" });
        op.setValue("zeta", 5);
        op.setValue("flag", true);
        op.setValue("files", QStringList { "/opt/app/one" });
        op.setValue("map", QVariantMap { { "a.txt", "text" } });

        const QDomDocument doc = op.toXml();
        const QString xml = doc.toString(1);
        QCOMPARE(doc.toString(-1).replace(QRegularExpression("<value [^>]*>[^<]*</value>"), "V"), QString(
            "<operation><arguments><argument>@RELOCATABLE_PATH@/a</argument><argument>b</argument>"
            "</arguments><values>VVVV</values></operation>"));
        // In name order, without the engine.
        const QDomNodeList values = doc.elementsByTagName("value");
        QStringList described;
        for (int i = 0; i < values.size(); ++i) {
            const QDomElement e = values.at(i).toElement();
            described << e.attribute("name") + ":" + e.attribute("type")
                    + (e.attribute("type") == "QStringList" || e.attribute("type") == "QVariantMap"
                       ? QString() : ":" + e.text());
        }
        QCOMPARE(described, QStringList({ "files:QStringList", "flag:bool:true", "map:QVariantMap",
                                          "zeta:int:5" }));

        // Lists and maps travel as data-stream bytes, never as plain text.
        const QByteArray files = QByteArray::fromBase64(valueElement(op.toXml(), "files").text().toLatin1());
        QDataStream stream(files);
        stream.setVersion(QDataStream::Qt_6_0);
        QVariant list;
        stream >> list;
        QCOMPARE(list, QVariant(QStringList { "@RELOCATABLE_PATH@/one" }));

        ProbeOperation read(&core);
        QVERIFY(read.fromXml(xml));
        const QString dir = QCoreApplication::applicationDirPath();
        QCOMPARE(read.arguments(), QStringList({ dir + "/a", "b" }));
        QCOMPARE(read.value("files"), QVariant(QStringList { dir + "/one" }));
        QCOMPARE(read.value("flag"), QVariant(QString("true")));
        QCOMPARE(read.value("zeta"), QVariant(QString("5")));
        QCOMPARE(read.value("map"), QVariant(QVariantMap { { "a.txt", "text" } }));
        QVERIFY(!read.hasValue("installer"));
        QCOMPARE(read.packageManager(), &core);
    }

    void onlyTheEngineValue()
    {
        ProbeOperation op;
        QCOMPARE(op.toXml().toString(-1), QString("<operation><arguments/><values/></operation>"));
        ProbeOperation read;
        QVERIFY(read.fromXml(op.toXml()));
        QCOMPARE(read.toXml().toString(-1), QString("<operation><arguments/></operation>"));
    }

    void readingSkipsForeignNodes()
    {
        ProbeOperation op;
        op.setArguments({ "old" });
        op.setValue("old", 1);
        QVERIFY(op.fromXml(QString("<other><!-- c --><arguments>x<argument>a</argument><foo>b</foo>"
                                   "<argument/></arguments><values><value name=\"v\" type=\"QString\">1"
                                   "</value><value name=\"v\" type=\"QString\">2</value></values></other>")));
        QCOMPARE(op.arguments(), QStringList({ "a", "" }));
        QCOMPARE(op.value("v"), QVariant(QString("2")));
        QVERIFY(!op.hasValue("old"));

        QVERIFY(op.fromXml(QString("<operation/>")));
        QVERIFY(op.arguments().isEmpty());
        QVERIFY(!op.hasValue("v"));
    }

    // The stored-form reader used at start must read a value as building the
    // operation does, or the sanity check would judge another installation.
    void storedValueReadsAsFromXml_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("wellFormed");

        const QString v = "<value name=\"component\" type=\"QString\">%1</value>";
        QTest::newRow("plain") << "<operation><values>" + v.arg("a") + "</values></operation>" << true;
        QTest::newRow("relocated") << "<operation><values>" + v.arg("@RELOCATABLE_PATH@/x")
                + "</values></operation>" << true;
        QTest::newRow("last of a name wins") << "<operation><values>" + v.arg("a") + v.arg("b")
                + "</values></operation>" << true;
        QTest::newRow("only the first values") << "<operation><values/><values>" + v.arg("a")
                + "</values></operation>" << true;
        QTest::newRow("nested values ignored") << "<operation><x><values>" + v.arg("a")
                + "</values></x></operation>" << true;
        QTest::newRow("text of children, CDATA, entities")
            << "<operation><values><value name=\"component\" type=\"QString\">a<b>c</b>"
               "<![CDATA[<d>]]>&amp;<!-- e --></value></values></operation>" << true;
        QTest::newRow("other type") << "<operation><values><value name=\"component\" type=\"int\">7"
                                       "</value></values></operation>" << true;
        QTest::newRow("prefixed names") << "<p:operation><values>" + v.arg("a")
                + "</values></p:operation>" << true;
        QTest::newRow("none") << "<operation><values><value name=\"other\" type=\"QString\">a"
                                 "</value></values></operation>" << true;
        QTest::newRow("empty") << "<operation/>" << true;
        QTest::newRow("unclosed after the value") << "<operation><values>" + v.arg("a")
                + "</values><arguments>" << false;
        QTest::newRow("second root") << "<operation/><operation/>" << false;
        QTest::newRow("not XML") << "component=a" << false;
    }

    void storedValueReadsAsFromXml()
    {
        QFETCH(QString, xml);
        QFETCH(bool, wellFormed);

        ProbeOperation built;
        if (!wellFormed)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error parsing xml error= "));
        QCOMPARE(built.fromXml(xml), wellFormed);

        QVariant value;
        bool found = true;
        if (!wellFormed)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error parsing xml error= "));
        QCOMPARE(UpdateOperation::storedValue(xml, "component", &value, &found), wellFormed);
        if (!wellFormed)
            return;
        QCOMPARE(found, built.hasValue("component"));
        QCOMPARE(value, built.value("component"));
    }

    void malformedXmlIsRefused()
    {
        ProbeOperation op;
        op.setArguments({ "kept" });
        op.setValue("kept", "yes");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
            "^Error parsing xml error= \\S.* line= 1 column= \\d+$"));
        QVERIFY(!op.fromXml(QString("<operation><arguments>")));
        QCOMPARE(op.arguments(), QStringList("kept"));
        QCOMPARE(op.value("kept"), QVariant("yes"));
    }
};

QTEST_GUILESS_MAIN(tst_UpdateOperation)

#include "tst_updateoperation.moc"
