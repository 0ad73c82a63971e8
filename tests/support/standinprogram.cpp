// A small executable where tests need one to copy, stamp or rewrite, in place of
// the whole product: it carries the build's creation-time field like the real one.
#include "buildinfo.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", qPrintable(BuildInfo::creationTimeField()));
    return 0;
}
