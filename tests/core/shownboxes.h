#ifndef SHOWNBOXES_H
#define SHOWNBOXES_H

#include <QtCore/QStringList>

// The identifiers among known of the boxes the message-box handler logged
// ("<identifier> : <title> : <text>"), in the order they were shown.
inline QStringList shownBoxes(const QStringList &lines, const QStringList &known)
{
    QStringList result;
    for (const QString &line : lines) {
        const QString identifier = line.section(QLatin1Char(' '), 0, 0);
        if (known.contains(identifier) && line.startsWith(identifier + QLatin1String(" : ")))
            result.append(identifier);
    }
    return result;
}

#endif // SHOWNBOXES_H
