// Return codes of handlers, statement routines and function-module callbacks.
//
// A handler returns one of these; the evaluator turns a nonzero code into the
// statement's pending status (CoreState::msgNo) and from there into a
// numbered message. Negative codes keep the result and let the statement go on.
#pragma once

#include <cstdint>

enum QorRc : int32_t {
  RC_WARNED = -3,      // result kept; the handler issued its warning
  RC_WARN = -2,        // result kept; the evaluator reports (178,62)
  RC_EXECNOW = -1,     // text was put in front of the input; pause quietly
  RC_OK = 0,
  RC_NOMEM = 1,        // an allocation was refused
  RC_NOVALUE = 2,      // an argument has no value
  RC_NOHANDLER = 3,    // no handler for the operation code
  RC_INDEXRANGE = 4,   // an index, exponent, pivot or dimension out of its range
  RC_BADSHAPE = 6,     // operand shapes do not conform
  RC_NOTSQUARE = 7,
  RC_SINGULAR = 9,
  RC_BADVALUE = 11,
  RC_CALLFAIL = 12,    // a function call cannot be made
  RC_NOTNUMERIC = 13,
  RC_NOTCHAR = 14,
  RC_NOTSCALAR = 15,
  RC_BADINDEX = 16,    // a subscript missing, not finite, below 1, beyond its extent, or a name not found
  RC_MISSING = 17,     // a missing value where none is allowed
  RC_TOOLARGE = 18,
  RC_ARGRANGE = 19,    // an argument out of range; the handler records its position
  RC_BADKEYS = 21,     // sort keys
  RC_BADDESCEND = 22,  // sort descending list
  RC_FAILED = 100,     // the handler issued its own message; the report adds (178,20)
  RC_MSGISSUED = 101,  // message already issued
  RC_NOREPORT = 102,   // the handler said what happened; the operation report is left out
  RC_ENDRUN = 300,     // end the step
  RC_USERFUNC = 301,   // evaluation stopped at a call of a user function
  RC_HOSTERR = 1000,   // a host message was issued; stop the statement
};
