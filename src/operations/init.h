#ifndef TESSEL_INIT_H
#define TESSEL_INIT_H

namespace Tessel {

// Start-up of the installer library; each application object calls it once.
void init();

} // namespace Tessel

#endif // TESSEL_INIT_H
