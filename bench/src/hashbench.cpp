// Prints the SHA-1 of each file in the form sha1sum uses, through Tessel::calculateHash.
#include <QtCore/QString>

#include <cstdio>

#include "utils.h"

int main(int argc, char *argv[])
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        const QByteArray digest = Tessel::calculateHash(path, QCryptographicHash::Sha1);
        if (digest.isEmpty()) {
            std::fprintf(stderr, "hashbench: cannot read %s\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s  %s\n", digest.toHex().constData(), argv[i]);
    }
    return status;
}
