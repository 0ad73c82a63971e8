#ifndef TESSEL_MESSAGEBOXBUTTONS_H
#define TESSEL_MESSAGEBOXBUTTONS_H

#include <QtCore/QByteArray>
#include <QtCore/QMetaEnum>
#include <QtCore/QObject>

namespace Tessel {

// The keys and values of QMessageBox::StandardButton, in the toolkit's order, for
// the code that names buttons without the widget library: answers given on the
// command line or the console, logs and the scripts' "QMessageBox" object.
namespace MessageBoxButtons {
Q_NAMESPACE

enum StandardButton {
    NoButton = 0x00000000,
    Ok = 0x00000400,
    Save = 0x00000800,
    SaveAll = 0x00001000,
    Open = 0x00002000,
    Yes = 0x00004000,
    YesToAll = 0x00008000,
    No = 0x00010000,
    NoToAll = 0x00020000,
    Abort = 0x00040000,
    Retry = 0x00080000,
    Ignore = 0x00100000,
    Close = 0x00200000,
    Cancel = 0x00400000,
    Discard = 0x00800000,
    Help = 0x01000000,
    Apply = 0x02000000,
    Reset = 0x04000000,
    RestoreDefaults = 0x08000000,
    FirstButton = Ok,
    LastButton = RestoreDefaults,
    YesAll = YesToAll,
    NoAll = NoToAll,
    Default = 0x00000100,
    Escape = 0x00000200,
    FlagMask = 0x00000300,
    ButtonMask = ~FlagMask
};
Q_ENUM_NS(StandardButton)

QMetaEnum metaEnum();
QString name(int button);
// The value of a key, bare ("Yes") or qualified as the toolkit qualifies it
// ("QMessageBox::Yes").
int keyToValue(const QByteArray &key, bool *ok);

} // namespace MessageBoxButtons

} // namespace Tessel

#endif // TESSEL_MESSAGEBOXBUTTONS_H
