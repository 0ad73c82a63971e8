// libFuzzer target for the binary-content reader: any input either reads as
// a content whose resources lie inside the file, or raises Tessel::Error.
// Built only with -DORVO_BUILD_FUZZERS=ON and clang (see fuzz/CMakeLists.txt):
//     build-fuzz/fuzz/fuzz_binarycontent -max_len=4096 corpus/
#include <QtCore/QFile>
#include <QtCore/QTemporaryFile>

#include <cstdlib>

#include "binarycontent.h"
#include "errors.h"

using namespace Tessel;

static void check(bool condition)
{
    if (!condition)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryFile input;
    if (!input.isOpen() && !input.open())
        std::abort();
    input.resize(0);
    input.seek(0);
    input.write(reinterpret_cast<const char *>(data), qint64(size));
    input.flush();

    QFile file(input.fileName());
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    try {
        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        qint64 marker = 0;
        for (quint64 cookie : { BinaryCookie, DataFileCookie }) {
            BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, cookie);
            for (const ResourceCollection &collection : manager.collections()) {
                for (const QSharedPointer<Resource> &resource : collection.resources()) {
                    check(resource->segment().start() >= 0);
                    check(resource->segment().end() <= qint64(size));
                    if (resource->open()) {
                        check(resource->readAll().size() == resource->size());
                        resource->close();
                    }
                }
            }
        }
    } catch (const Error &) {
    }
    return 0;
}
