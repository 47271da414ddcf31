// Registers the supervisor's services (component 39) in the host tables.
#pragma once

void hkSupervisorInstall();

// Clears the print record of the task's print handle for a new step (what
// it points to lived in the last step's pools).
void hkPrintRecordReset();
