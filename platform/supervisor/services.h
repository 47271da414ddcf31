// Registers the supervisor's services (component 39) in the host tables.
#pragma once

void hkSupervisorInstall();
