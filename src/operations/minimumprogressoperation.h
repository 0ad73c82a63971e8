#ifndef TESSEL_MINIMUMPROGRESSOPERATION_H
#define TESSEL_MINIMUMPROGRESSOPERATION_H

#include "updateoperation.h"

#include <QtCore/QObject>

namespace Tessel {

// Gives every component at least one step that reports progress.
class MinimumProgressOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)

public:
    explicit MinimumProgressOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void progressChanged(double progress);
};

} // namespace Tessel

#endif // TESSEL_MINIMUMPROGRESSOPERATION_H
