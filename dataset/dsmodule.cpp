// Entry of the data set module: registers its vector with the host.
#include "dataset/dsmodule.h"

#include "dataset/dsvector_pending.h"

int32_t qordsentry() { return qordsvectorpending(); }
