#ifndef TESSEL_ABOUTAPPLICATIONDIALOG_H
#define TESSEL_ABOUTAPPLICATIONDIALOG_H

#include <QtWidgets/QDialog>

namespace Tessel {

class PackageManagerCore;

// The fixed-size dialog of the window's About action: the product in the
// title, the application icon and what the program was built from.
class AboutApplicationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutApplicationDialog)

public:
    explicit AboutApplicationDialog(PackageManagerCore *core, QWidget *parent = nullptr);
    ~AboutApplicationDialog() override;
};

} // namespace Tessel

#endif // TESSEL_ABOUTAPPLICATIONDIALOG_H
