// The semantic-action routine that the parse engine calls for every
// semantic entry of the grammar. The actions arrive with the engine's
// token services.
#include "parser/parsermodule.h"

void qorsemaction(void* context, void* token, void* action) {
  (void)context;
  (void)token;
  (void)action;
}
