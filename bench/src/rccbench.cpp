// The in-process resource compiler as a program, for bench/rcc.sh.
#include "rcc.h"

int main(int argc, char *argv[])
{
    return runRcc(argc, argv);
}
