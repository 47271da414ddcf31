// Entry of the optimization module.
#include "nlp/nlpmodule.h"

void* znlphandler(int32_t request) {
  (void)request;
  return nullptr;
}
