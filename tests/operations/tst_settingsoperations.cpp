/*
 * Runs two operations against real files and compares the outcome of each step, as text, with
 * expected lines. Settings rows go through OperationDriver's prepare() and run(), whose lines
 * carry the outcome and the directory tree. GlobalConfig rows build their own stores, run one step
 * at a time and add the key's value as a separate QSettings reads it. A data method fills the
 * columns that the test method of the same name fetches, so names and types must agree. The native
 * store paths are QSettings state for the whole process, set once up front and again for each
 * GlobalConfig row.
 */
#include "operationdriver.h"

#include <QtCore/QSettings>
#include <QtTest/QtTest>

// Settings (INI files by key=value arguments) and GlobalConfig (native stores),
// perform and undo over real files.
class tst_SettingsOperations : public QObject
{
    Q_OBJECT

private:
    // A member and not a local: the paths set from it outlive initTestCase(), and the directory is
    // deleted together with this object.
    QTemporaryDir m_stores;

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
        QVERIFY(m_stores.isValid());
        // Both scopes are redirected before a store is opened, since setPath() doesn't affect
        // QSettings objects that exist already. Without it, a native store would be written to the
        // real configuration of the user or the system.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_stores.filePath("user"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_stores.filePath("system"));
    }

    void settings_data()
    {
        // The rows stream tree, arguments, steps and expected, in that order; settings() fetches
        // them by these names.
        OperationDriver::addStepColumns();

        const QStringList all = { "backup", "perform", "undo" };
        // Neither opt nor opt/app exists beforehand. The operation records the topmost directory
        // it had to make, opt, and undo clears from there, so nothing follows the "# " in the last
        // line.
        QTest::newRow("set creates the directories, undo removes file and directories")
            << QStringList() << QStringList { "path=@TargetDir@/app.ini", "method=set",
                                              "key=ui/theme", "value=@Theme@" }
            << QStringList { "perform", "value:createddir", "undo" }
            << QStringList { "perform ok # opt/ opt/app/ opt/app/app.ini=[ui]\ntheme=dark\n",
                             "createddir=%T/opt", "undo ok # " };
        // The reload step stands for a later run, so the old value light has to come out of the
        // stored operation. QSettings writes the keys of a section sorted, which is why size comes
        // before theme from the first write on.
        QTest::newRow("undo of set restores the old value and keeps other keys")
            << QStringList { "app.ini=[ui]\ntheme=light\nsize=2\n" }
            << QStringList { "path=%T/app.ini", "method=set", "key=ui/theme", "value=dark" }
            << QStringList { "perform", "reload", "undo" }
            << QStringList { "perform ok # app.ini=[ui]\nsize=2\ntheme=dark\n",
                             "reload ok # app.ini=[ui]\nsize=2\ntheme=dark\n",
                             "undo ok # app.ini=[ui]\nsize=2\ntheme=light\n" };
        // Undo restores only what is still its own: it wrote dark, finds green and leaves the file
        // alone. The create step gives no line, so three steps have two expected lines.
        QTest::newRow("undo of set leaves a value changed since")
            << QStringList { "app.ini=[ui]\ntheme=light\n" }
            << QStringList { "path=%T/app.ini", "method=set", "key=ui/theme", "value=dark" }
            // The other writer's value has another length than ours: the settings cache
            // sees a rewrite within the same millisecond only by a changed size.
            << QStringList { "perform", "create:app.ini=[ui]\ntheme=green\n", "undo" }
            << QStringList { "perform ok # app.ini=[ui]\ntheme=dark\n",
                             "undo ok # app.ini=[ui]\ntheme=green\n" };
        // Undo reports success although a=1 doesn't come back; b=2 shows that only the named key
        // was taken out.
        QTest::newRow("remove needs no value and is not undone")
            << QStringList { "app.ini=[General]\na=1\nb=2\n" }
            << QStringList { "path=%T/app.ini", "method=remove", "key=a" } << all
            << QStringList { "backup ok # app.ini=[General]\na=1\nb=2\n",
                             "perform ok # app.ini=[General]\nb=2\n",
                             "undo ok # app.ini=[General]\nb=2\n" };
        // A list of one element is stored as plain text, list=a. As the key was absent before,
        // undo has to drop the key itself and not leave an empty list behind.
        QTest::newRow("add_array_value on an absent key writes one text; undo takes it out")
            << QStringList { "app.ini=[General]\nother=1\n" }
            << QStringList { "path=%T/app.ini", "method=add_array_value", "key=list", "value=a" }
            << QStringList { "perform", "undo" }
            << QStringList { "perform ok # app.ini=[General]\nlist=a\nother=1\n",
                             "undo ok # app.ini=[General]\nother=1\n" };
        // Undo works on the list as it stands: b is taken out of "a, b", and the rest is again
        // written in the form for one element.
        QTest::newRow("add_array_value extends; undo removes only its element")
            << QStringList { "app.ini=[General]\nlist=a\n" }
            << QStringList { "path=%T/app.ini", "method=add_array_value", "key=list", "value=b" }
            << QStringList { "perform", "undo" }
            << QStringList { "perform ok # app.ini=[General]\nlist=a, b\n",
                             "undo ok # app.ini=[General]\nlist=a\n" };
        // The file is rewritten without the key between perform and undo. Undo finds no element to
        // take out and must not bring the key back by writing an empty list.
        QTest::newRow("undo of add_array_value on a key removed since adds nothing")
            << QStringList { "app.ini=[General]\nother=1\n" }
            << QStringList { "path=%T/app.ini", "method=add_array_value", "key=list", "value=a" }
            << QStringList { "perform", "create:app.ini=[General]\nother=1\n", "undo" }
            << QStringList { "perform ok # app.ini=[General]\nlist=a\nother=1\n",
                             "undo ok # app.ini=[General]\nother=1\n" };
        // QSettings writes an empty string list as @Invalid(), so the key is still there after its
        // last element went. Undo of add_array_value on a new key differs: it removes the key.
        QTest::newRow("remove_array_value of the last element keeps an empty list")
            << QStringList { "app.ini=[General]\nlist=a\n" }
            << QStringList { "path=%T/app.ini", "method=remove_array_value", "key=list", "value=a" }
            << QStringList { "perform" }
            << QStringList { "perform ok # app.ini=[General]\nlist=@Invalid()\n" };
        // The key must not come into being here. Writing back the shortened list without looking
        // for the key first would leave list=@Invalid(), as in the row above.
        QTest::newRow("remove_array_value on an absent key changes nothing")
            << QStringList { "app.ini=[General]\nother=1\n" }
            << QStringList { "path=%T/app.ini", "method=remove_array_value", "key=list", "value=a" }
            << QStringList { "perform" }
            << QStringList { "perform ok # app.ini=[General]\nother=1\n" };
        // The trailing slash makes app.ini a directory. Writing to it fails for the superuser too,
        // which a file without write permission would not ensure.
        QTest::newRow("a failed write is a failure")
            << QStringList { "app.ini/" }
            << QStringList { "path=%T/app.ini", "method=set", "key=k", "value=v" }
            << QStringList { "perform" }
            << QStringList { "perform fail 128 Failed to write settings. # app.ini/" };
        // Undo checks the method name as perform does and fails with the same message, which
        // quotes the arguments joined by "; ".
        QTest::newRow("method names are case-sensitive")
            << QStringList() << QStringList { "path=%T/a.ini", "method=SET", "key=k", "value=v" }
            << QStringList { "perform", "undo" }
            << QStringList { "perform fail 1 Current method argument calling \"Settings\" with "
                             "arguments \"path=%T/a.ini; method=SET; key=k; value=v\" is not "
                             "supported. Please use set, remove, add_array_value, or "
                             "remove_array_value. # ",
                             "undo fail 1 Current method argument calling \"Settings\" with "
                             "arguments \"path=%T/a.ini; method=SET; key=k; value=v\" is not "
                             "supported. Please use set, remove, add_array_value, or "
                             "remove_array_value. # " };
        // One message names both missing keys, path before key, while the quoted arguments are
        // those that were given.
        QTest::newRow("missing arguments are named in order")
            << QStringList() << QStringList { "method=set", "value=v" }
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Missing argument(s) \"path; key\" calling Settings "
                             "with arguments \"method=set; value=v\". # " };
    }

    void settings()
    {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        // The values behind @TargetDir@ and @Theme@ in the first row. The target lies two levels
        // below the root and isn't created here, so that row can see both directories come and go.
        driver.core()->setValue(QStringLiteral("TargetDir"), driver.root() + "/opt/app");
        driver.core()->setValue(QStringLiteral("Theme"), QStringLiteral("dark"));
        QVERIFY(driver.prepare(tree, QStringLiteral("Settings"), arguments));
        // The lists are compared whole, so a step with one line too many or too few fails as well.
        QCOMPARE(driver.run(steps), expected);
    }

    void globalConfig_data()
    {
        // The count decides how arguments are read: three are file, key and value; four are
        // organization, application, key and value; five put a scope in front. A trailing
        // UNDOOPERATION pair is not part of that count. %S stands for the row's own directory.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("store"); // file that holds the key, below the stores
        QTest::addColumn<QString>("before"); // value of the key before, empty: absent
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected"); // per step: outcome and the key's value

        QTest::newRow("file store, absent key: undo removes it, also in a later run")
            << QStringList { "%S/global.conf", "group/key", "new" } << "global.conf" << ""
            << QStringList { "perform", "reload", "undo" }
            << QStringList { "perform ok new", "reload ok new", "undo ok <absent>" };
        // On Unix the native user store of Orvo and App is the file Orvo/App.conf below the path
        // set for the user scope.
        QTest::newRow("user store by name: undo restores the old value")
            << QStringList { "Orvo", "App", "key", "new" } << "user/Orvo/App.conf" << "old"
            << QStringList { "perform", "undo" }
            << QStringList { "perform ok new", "undo ok old" };
        QTest::newRow("system scope")
            << QStringList { "SystemScope", "Orvo", "App", "key", "new" }
            << "system/Orvo/App.conf" << ""
            << QStringList { "perform", "undo" }
            << QStringList { "perform ok new", "undo ok <absent>" };
        // Only the exact text SystemScope selects the system store; the lower-case form lands
        // below user/.
        QTest::newRow("any other scope text is the user scope")
            << QStringList { "systemscope", "Orvo", "Other", "key", "new" }
            << "user/Orvo/Other.conf" << ""
            << QStringList { "perform" } << QStringList { "perform ok new" };
        // The change step writes past the operation. Undo finds changed where it had written new,
        // and so doesn't put old back.
        QTest::newRow("a value changed since stays")
            << QStringList { "%S/global.conf", "key", "new" } << "global.conf" << "old"
            << QStringList { "perform", "change", "undo" }
            << QStringList { "perform ok new", "undo ok changed" };
        // Five arguments, but the last two are the marker and its value, so the first three are
        // read as file, key and value.
        QTest::newRow("undo marker: kept in a successful run")
            << QStringList { "%S/global.conf", "key", "new", "UNDOOPERATION", "" }
            << "global.conf" << "old" << QStringList { "perform", "undo" }
            << QStringList { "perform ok new", "undo ok new" };
        // Only status=1 differs from the row above: with that status on the core, undo ignores the
        // marker and restores old.
        QTest::newRow("undo marker: undone in a rollback")
            << QStringList { "%S/global.conf", "key", "new", "UNDOOPERATION", "" }
            << "global.conf" << "old" << QStringList { "perform", "status=1", "undo" }
            << QStringList { "perform ok new", "undo ok old" };
        QTest::newRow("two arguments")
            << QStringList { "key", "new" } << "global.conf" << ""
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in GlobalConfig: 2 arguments given, "
                             "3 to 5 arguments expected. <absent>" };
        QTest::newRow("six arguments")
            << QStringList { "a", "b", "c", "d", "key", "new" } << "global.conf" << ""
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in GlobalConfig: 6 arguments given, "
                             "3 to 5 arguments expected. <absent>" };
        // The trailing slash makes globalConfig() create a directory at the store's place.
        QTest::newRow("store that cannot be written")
            << QStringList { "%S/dir.conf", "key", "new" } << "dir.conf/" << ""
            << QStringList { "perform" }
            << QStringList { "perform fail 128 Settings are not writable. <absent>" };
    }

    void globalConfig()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, store);
        QFETCH(QString, before);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        // Rows share store names such as global.conf, so each gets a directory of its own; a value
        // left by an earlier row would change the outcome.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath("system"));
        const QString storePath = dir.filePath(store);
        // In every row the key stands right before the value "new": { Orvo, App, key, new } gives
        // index 3 - 1 = 2. Counting from "new" and not from the end keeps the marker pair out of
        // it. With fewer than three arguments the key stays empty.
        const QString key = arguments.size() >= 3 ? arguments.at(arguments.indexOf("new") - 1)
                                                  : QString();
        if (store.endsWith('/')) {
            QVERIFY(QDir().mkpath(storePath));
        } else if (!before.isEmpty()) {
            // The object must be gone before the operation opens the store: its destructor writes
            // the value to disk at the end of this block.
            QSettings settings(storePath, QSettings::IniFormat);
            settings.setValue(key, before);
        }
        // Reads the store by its path as INI text, however the operation opened it, so a value
        // that went to another scope shows as <absent>. A store that is a directory isn't opened
        // at all.
        const auto current = [&] {
            if (store.endsWith('/'))
                return QStringLiteral("<absent>");
            QSettings settings(storePath, QSettings::IniFormat);
            return settings.contains(key) ? settings.value(key).toString()
                                          : QStringLiteral("<absent>");
        };

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(driver.create(QStringLiteral("GlobalConfig"),
            arguments.replaceInStrings("%S", dir.path())));
        QStringList lines;
        for (const QString &step : steps) {
            if (step == "change") {
                // The temporary object is destroyed at the end of the statement and writes the
                // value then, so the next step already sees it.
                QSettings(storePath, QSettings::IniFormat).setValue(key, "changed");
                continue;
            }
            const QStringList result = driver.run({ step });
            // The driver's line is cut at " # ", which drops the tree, and the key's value takes
            // its place: "undo ok # ..." becomes "undo ok old". Steps without a line, such as
            // status=1, add nothing.
            if (!result.isEmpty())
                lines.append(result.first().section(" # ", 0, 0) + ' ' + current());
        }
        QCOMPARE(lines, expected);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsOperations)

#include "tst_settingsoperations.moc"
