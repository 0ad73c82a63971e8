#include "messageboxbuttons.h"

#include "consoleutils.h"

#include <QtWidgets/QMessageBox>

namespace Tessel {

namespace MessageBoxButtons {

// The header is seen for its values only; nothing of the widget library is linked.
static_assert(int(Ok) == int(QMessageBox::Ok) && int(RestoreDefaults) == int(QMessageBox::RestoreDefaults)
    && int(Yes) == int(QMessageBox::Yes) && int(No) == int(QMessageBox::No)
    && int(Cancel) == int(QMessageBox::Cancel) && int(NoToAll) == int(QMessageBox::NoToAll)
    && int(ButtonMask) == int(QMessageBox::ButtonMask), "the toolkit's button values");

QMetaEnum metaEnum()
{
    return QMetaEnum::fromType<StandardButton>();
}

QString name(int button)
{
    return enumToString(staticMetaObject, "StandardButton", button);
}

int keyToValue(const QByteArray &key, bool *ok)
{
    QByteArray bare = key;
    const int colon = key.lastIndexOf(':');
    if (colon > 0 && key.at(colon - 1) == ':') {
        // An empty scope stands for any, as the toolkit reads it.
        const QByteArray scope = key.left(colon - 1);
        if (!scope.isEmpty() && scope != "QMessageBox") {
            *ok = false;
            return -1;
        }
        bare = key.mid(colon + 1);
    }
    return metaEnum().keyToValue(bare.constData(), ok);
}

} // namespace MessageBoxButtons

} // namespace Tessel
