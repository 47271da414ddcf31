// Registers the kernel's services (components 0, 1, 10, 47, 48, 164, 197,
// 206, 329, 335) in the host tables.
#pragma once

void hkKernelInstall();
