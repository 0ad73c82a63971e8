#ifndef TESSEL_PAYLOADLOCATION_H
#define TESSEL_PAYLOADLOCATION_H

#include <QtCore/QString>

// Where the payload of the running program lies.
class PayloadLocation
{
public:
    // "Contents/Resources/installer.dat" of the application bundle that holds the executable,
    // else the executable itself. A payload is taken from beside the executable only inside a
    // bundle: <Name>.app/Contents/MacOS/<executable> with Contents/Info.plist.
    static QString binaryFile(const QString &applicationFilePath);

    // The separate payload file of a maintenance tool (".dat" beside the tool or its bundle),
    // or an empty text when binaryFile is no maintenance tool. Throws Tessel::Error when
    // binaryFile cannot be opened or carries no binary content.
    static QString datFile(const QString &binaryFile);

    // The bundle directory when the executable lies directly in a bundle's Contents/MacOS.
    static QString bundleOfExecutable(const QString &applicationFilePath);
};

#endif // TESSEL_PAYLOADLOCATION_H
