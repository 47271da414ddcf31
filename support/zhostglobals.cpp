// The module's view of its host, set by mcn_main.
#include "host/hostblock.h"

HostBlock* zhostblock = nullptr;
void* zmoduletoken = nullptr;
HkInstance* zhostinstance = nullptr;
uint32_t zhostoptword = 0;
