// Registers the host's matrix service (component 11) and the kernel call
// that follows each SWEEP step.
#pragma once

void hkMatOpsInstall();
