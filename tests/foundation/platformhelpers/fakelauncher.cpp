// Behaves like pkexec towards its caller: exit 126 when the user cancels,
// 127 when the right is refused, else the program replaces the launcher.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[])
{
    ::usleep(200 * 1000); // the authentication dialog
    const char *mode = ::getenv("ORVO_FAKE_LAUNCHER");
    if (mode && std::strcmp(mode, "cancel") == 0)
        return 126;
    if (mode && std::strcmp(mode, "refuse") == 0)
        return 127;
    if (argc < 2 || argv[1][0] != '/')
        return 127;
    ::execv(argv[1], argv + 1);
    return 127;
}
