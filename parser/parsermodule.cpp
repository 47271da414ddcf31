// Entry of the parser-action module.
#include "parser/parsermodule.h"

int32_t qorsementry() {
  return 0;
}
