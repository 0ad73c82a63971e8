#ifndef SCREENSHOT_H
#define SCREENSHOT_H

#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

// Writes a picture of the widget to "<name>.png" in the folder that
// ORVO_SCREENSHOT_DIR names, so that anyone can look at what a test saw.
// Returns the file written, or an empty text when the variable is not set.
inline QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("ORVO_SCREENSHOT_DIR");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(file) ? file : QString();
}

#endif // SCREENSHOT_H
