#ifndef TESSEL_TRIMMEDCOPYCONFIGDATA_H
#define TESSEL_TRIMMEDCOPYCONFIGDATA_H

#include <QtCore/QString>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QDomNodeList;
QT_END_NAMESPACE

namespace Tessel {

// Copies an installer configuration for a new installer: the elements named in
// elementsToRemove go, and every file the configuration refers to is copied
// beside the copy under a flattened name that the reference then carries.
// Raises Tessel::Error; what was written before a failure stays.
void trimmedCopyConfigData(const QString &source, const QString &target,
                           const QStringList &elementsToRemove);

void copyConfigChildElements(QDomDocument &document, const QDomNodeList &nodes,
                             const QString &sourceDir, const QString &targetDir);

} // namespace Tessel

#endif // TESSEL_TRIMMEDCOPYCONFIGDATA_H
