/*
 * Rewrites a text file with each occurrence of a search text or pattern replaced.
 * performOperation() checks the arguments first and calls editTextFile() last, so a refused call
 * leaves the file untouched.
 */
#include "replaceoperation.h"

#include "textfileedit.h"

#include <QtCore/QRegularExpression>

namespace Tessel {

ReplaceOperation::ReplaceOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Replace"));
}

void ReplaceOperation::backup()
{
}

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3, 4))
        return false;

    const QStringList args = arguments();
    const QString fileName = args.at(0);
    const QString search = args.at(1);
    const QString replace = args.at(2);
    // A missing fourth argument and an empty one both select string mode.
    const QString mode = (args.size() == 4 && !args.at(3).isEmpty()) ? args.at(3)
                                                                     : QStringLiteral("string");

    // An empty search would match at every position and scatter the replacement through the whole
    // text.
    if (search.isEmpty()) {
        setError(InvalidArguments, tr("Current search argument calling \"%1\" with empty search "
            "argument is not supported.").arg(name()));
        return false;
    }
    if (mode != QLatin1String("string") && mode != QLatin1String("regex")) {
        setError(InvalidArguments, tr("Current mode argument calling \"%1\" with arguments \"%2\" "
            "is not supported. Please use string or regex.")
            .arg(name(), args.join(QLatin1String("; "))));
        return false;
    }
    // String mode compiles an empty pattern, which is valid, so a search such as "a(" is refused
    // only in regex mode.
    const QRegularExpression regex(mode == QLatin1String("regex") ? search : QString());
    if (!regex.isValid()) {
        setError(InvalidArguments, tr("Invalid regular expression \"%1\" calling \"%2\": %3.")
            .arg(search, name(), regex.errorString()));
        return false;
    }

    return editTextFile(this, fileName, [&](QString text) {
        // Here the replacement may refer to captures: search "v(\d+)" with replacement "r\1" turns
        // "v12" into "r12". In string mode both are taken literally.
        if (mode == QLatin1String("regex"))
            return text.replace(regex, replace);
        return text.replace(search, replace);
    }, "Tessel::ReplaceOperation");
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

auto ReplaceOperation::touchedEntries() -> QList<TouchedEntry>
{
    return { { TouchedEntry::Changed, parsePerformOperationArguments().value(0) } };
}

} // namespace Tessel
