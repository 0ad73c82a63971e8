#ifndef TESSEL_FAKESTOPPROCESSFORUPDATEOPERATION_H
#define TESSEL_FAKESTOPPROCESSFORUPDATEOPERATION_H

#include "updateoperation.h"

#include <QtCore/QObject>

namespace Tessel {

// Does nothing on perform; its undo fails while one of the listed executables
// still runs, so that an update or removal waits until the user closed them.
class FakeStopProcessForUpdateOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)

public:
    explicit FakeStopProcessForUpdateOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Tessel

#endif // TESSEL_FAKESTOPPROCESSFORUPDATEOPERATION_H
