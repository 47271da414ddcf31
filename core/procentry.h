// Entry of the language core: the host runs it once per procedure step.
#pragma once

#include <cstdint>

int32_t qorprocentry();
