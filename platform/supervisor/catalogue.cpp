/*
 * Holds the text and line kind of each numbered message in one constant table and finds them by
 * (group, number). A compile-time check forces the rows into strictly ascending order, and the
 * lookup depends on that order for its binary search. The texts are formats in the dialect that
 * hkFormat expands, so the directives of a row fix the number, order and types of the arguments
 * that go with it. The numbers may have gaps, and asking for a gap gives null. Nothing here
 * changes at run time: both functions hand out pointers into the table, and neither has to be
 * called before the other.
 */
#include "platform/supervisor/catalogue.h"

#include <algorithm>
#include <iterator>

namespace {

// Short names for the third column of the table, which keep a row on one line. The value behind
// this one is 1, the width with which hkFormat reports an error line for a leading %1z. The texts
// below carry no z directive of their own, so the severity of a row is changed by changing its
// letter and not its text.
constexpr HkLineKind E = HK_LK_ERROR;
// The value is 2 and matches %2z. Examples are (176, 51), where a long name is shortened and then
// used, and (178, 31), where a division by zero gives a missing value.
constexpr HkLineKind W = HK_LK_WARNING;
// The value is 3 and matches %3z. Examples are (176, 55), which confirms that a module was
// defined, and (178, 54), which tells where the step paused.
constexpr HkLineKind N = HK_LK_NOTE;
// The value is 0, which no z directive can select, because hkFormat accepts only the widths 1 to 3
// there. Some of these rows are pieces of a longer output and not whole sentences, such as " at
// line %d column %d" (178, 23) and " operands: " (178, 106). Their leading and trailing blanks are
// part of the text and must be kept when a row is edited.
constexpr HkLineKind P = HK_LK_PLAIN;

// Texts use the host formats: %Nb a blank-padded name of N characters,
// %b a (length, text) pair, %*v a (library, length, member) triple.
constexpr HkCatalogueEntry kCatalogue[] = {
    // The core: linking, statements, step control.
    {176, 1, E, "The module cannot be created or replaced now: it is in use by a paused module, or memory ran out."},
    {176, 2, E, "FINISH was found outside a module definition."},
    {176, 4, E, "Too many arguments for %32b."},
    {176, 5, E, "Too few arguments for %32b."},
    {176, 6, N, "Resolving the names of the statements."},
    {176, 7, N, "%32b is not defined yet; it is taken to be a module defined later."},
    {176, 9, E, "The informat %b is not known."},
    {176, 10, E, "The format %b is not known, or the width %d (decimals %d) is outside its limits."},
    {176, 11, E, "The label %32b does not exist."},
    {176, 13, N, "Exiting the QOR step."},
    {176, 14, E, "There is not enough memory for a work record of %d bytes; the step ends."},
    {176, 15, W, "The symbol space was made %ld bytes, smaller than the %ld bytes asked for."},
    {176, 16, E, "The memory of the step is exhausted; the step ends."},
    {176, 17, E, "Unknown procedure option at column %d."},
    {176, 18, E, "The WORK and SYM options need an equal sign and a number."},
    {176, 19, E, "Syntax error: an operator has no operand."},
    {176, 20, E, "Internal compiler error: the operation stack is empty."},
    {176, 21, E, "Syntax error: an operand has no operator."},
    {176, 22, E, "Syntax error in a WHERE clause: a comparison or a connector is missing."},
    {176, 23, E, "A WHERE clause has more than 19 comparisons."},
    {176, 24, E, "Internal compiler error: there is nothing to close."},
    {176, 25, E, "Internal compiler error: no operation lies below the operand."},
    {176, 26, E, "Internal compiler error: the operand is not where an operation is expected."},
    {176, 27, E, "Syntax error: the number of items does not match."},
    {176, 28, E, "Syntax error: a subscript was expected."},
    {176, 29, E, "A module definition cannot start inside a DO group."},
    {176, 30, E, "A module definition cannot end inside a DO group."},
    {176, 36, E, "There is not enough memory to compile the literal."},
    {176, 37, E, "RETURN in a function module must return a value."},
    {176, 38, E, "Only a module with parameters can return a value."},
    {176, 39, E, "%32b does not return a value and cannot be used as a function."},
    {176, 40, E, "The name %b appears more than once among the parameters."},
    {176, 41, N, "Module %32b was not defined."},
    {176, 42, E, "The function module %8b cannot be loaded."},
    {176, 43, P, "QOR was interrupted (BREAK)."},
    {176, 44, E, "%32b is a function and cannot be called with CALL or RUN."},
    {176, 45, E, "Division by zero in %32b."},
    {176, 46, E, "Overflow in %32b."},
    {176, 47, E, "Invalid argument (domain error) in %32b."},
    {176, 48, E, "Underflow in %32b."},
    {176, 49, E, "Invalid operation in %32b."},
    {176, 50, E, "Math error in %32b (kind %d)."},
    {176, 51, W, "The name %b is longer than %d characters and was shortened."},
    {176, 53, E, "A symbol space of %ld bytes cannot be created; the step ends."},
    {176, 54, E, "The definition of module %32b was not finished: FINISH is missing."},
    {176, 55, N, "Module %32b defined."},
    {176, 56, E, "FINISH names a module other than the one being defined."},
    {176, 58, E, "A result of %32b cannot be a literal."},
    {176, 59, E, "A result argument of %32b is missing."},
    {176, 60, E, "An argument of %32b is missing."},
    {176, 61, N, "The statements are checked but not run."},
    {176, 68, N, "A size above 30000 is taken as a number of bytes."},
    {176, 69, W, "Module %32b is already defined."},
    {176, 70, E, "A DO group was not closed: END is missing."},
    {176, 72, W, "A result argument of %32b is an expression; the result is lost."},
    {176, 74, W, "Module %32b has the name of a builtin function; calls in expressions use the module."},
    {176, 75, E, "%b is not a keyword argument of %32b."},
    {176, 76, E, "%32b does not take keyword arguments."},
    {176, 77, E, "A required argument of %32b is missing."},
    {176, 79, E, "The argument %b is GLOBAL in module %32b and cannot be passed to it."},
    {176, 80, E, "A matrix literal at line %d, column %d mixes numbers and character strings."},
    {176, 83, E, "The rows of the matrix literal at line %d, column %d have different lengths."},
    {176, 84, E, "END at line %d, column %d has no matching DO."},
    {176, 85, E, "ELSE at line %d, column %d has no matching IF."},
    {176, 86, E, "A DO group opened before line %d, column %d is not closed."},
    {176, 90, E, "There is no module definition to resume."},
    {176, 91, N, "QOR is ready."},
    {176, 96, E, "The submitted statements cannot be handed to the host."},
    {176, 97, E, "There is not enough memory to substitute the values."},
    {176, 99, E, "An argument of %32b without a default value was omitted."},
    {176, 100, E, "A host object that the step needs is not available; the step ends."},
    {176, 101, E, "The statement at line %d, column %d is not inside a DO group."},
    {176, 102, E, "%b is a read-only parameter and cannot be assigned."},
    {176, 103, E, "%b is a read-only parameter and cannot be freed."},
    {176, 104, E, "%b is a read-only parameter and cannot be a DO index."},
    {176, 200, E, "The name literal %b is not allowed under the current VALIDVARNAME rule."},
    {176, 201, E, "A name literal of %d characters begins with a character that is not allowed."},

    // Data sets, files, storage and SHOW.
    {177, 41, E, "File %s: %s."},
    {177, 51, E, "The file cannot be read: %s."},
    {177, 89, W, "The %s %b cannot be removed from the storage catalog: %s"},
    {177, 90, N, "The storage catalog %*v was updated."},
    {177, 91, E, "Matrix %b cannot be loaded: %s"},
    {177, 93, E, "The catalog %*v cannot be opened."},
    {177, 95, N, "The storage catalog is now %*v."},
    {177, 96, P, "Contents of storage library = %*v"},
    {177, 107, E, "CONVMOD is no longer supported."},
    {177, 112, E, "Matrix %b cannot be stored: %s"},
    {177, 113, E, "The catalog entry cannot be opened."},
    {177, 114, E, "Reading the module from its catalog failed: %s."},
    {177, 119, W, "REMOVE needs the names of the matrices or modules to remove."},
    {177, 120, E, "There is not enough memory to load the matrix."},
    {177, 122, E, "A part of the name is empty or longer than 8 characters."},
    {177, 136, W, "%b has no value and is not stored; the names after it are not stored either."},
    {177, 151, N, "The storage catalog %*v is opened."},
    {177, 152, W, "%*v is the module library; it cannot be the storage catalog. The storage catalog is unchanged."},
    {177, 153, N, "The storage catalog %*v was closed."},
    {177, 154, E, "The storage catalog %*v does not exist and cannot be created."},
    {177, 155, E, "This statement is no longer supported."},
    {177, 158, P, "QOR: Printed Output"},
    {177, 187, E, "The text cannot be converted from the encoding %s."},
    {177, 215, E, "%b is not a library and member name."},

    // Language errors: most numbers follow the handlers' return codes.
    {178, 0, E, "The operation failed."},
    {178, 1, E, "There is not enough memory (a request of %ld bytes was refused)."},
    {178, 2, E, "A matrix has not been given a value."},
    {178, 3, E, "The operation is not available for arguments of these types."},
    {178, 4, E, "An argument value is out of range (an index, an exponent, a pivot or a dimension)."},
    {178, 5, E, "The operation is not valid."},
    {178, 6, E, "The matrices do not conform to the operation."},
    {178, 7, E, "The matrix must be square."},
    {178, 8, E, "The operation failed (code 8)."},
    {178, 9, E, "The matrix is singular."},
    {178, 10, E, "The operation failed (code 10)."},
    {178, 11, E, "An argument has an invalid value."},
    {178, 12, E, "The function cannot be called."},
    {178, 13, E, "A character value was given where a numeric value is required."},
    {178, 14, E, "A numeric value was given where a character value is required."},
    {178, 15, E, "The argument must be a scalar."},
    {178, 16, E, "A subscript is missing, not a whole number, out of range, or names no row or column."},
    {178, 17, E, "An argument holds missing values."},
    {178, 18, E, "The result is too large: the limit is %ld."},
    {178, 20, E, "The operation failed; see the message above."},
    {178, 23, P, " at line %d column %d"},
    {178, 27, P, "Modules:"},
    {178, 28, P, "Work space:"},
    {178, 30, P, "  %d area of %ld bytes"},
    {178, 31, W, "Division by zero; the result is set to missing."},
    {178, 33, E, "The operation returned an unknown error code."},
    {178, 36, E, "RESET CASE is not supported: names follow the VALIDVARNAME option."},
    {178, 37, N, "Resuming module %32b."},
    {178, 38, E, "The %s condition cannot be evaluated; the loop ends."},
    {178, 46, W, "SUBSTR: a position lies beyond the length of the string."},
    {178, 49, E, "%b is not a RESET option."},
    {178, 50, E, "The RESET option %8b was not changed (code %d)."},
    {178, 51, E, "The statement is empty."},
    {178, 52, E, "A limit, step or index of a DO loop is missing or not finite."},
    {178, 54, N, "Paused in module %32b."},
    {178, 55, E, "There is no paused module to resume."},
    {178, 56, E, "Module %32b is not defined."},
    {178, 57, E, "Module %32b is already running; it cannot call itself."},
    {178, 58, E, "A required argument of module %32b is missing."},
    {178, 59, E, "Too many arguments for module %32b."},
    {178, 60, E, "Row and column labels must be numeric or character matrices."},
    {178, 61, P, "  largest free block: %ld bytes"},
    {178, 62, W, "The operation reported a problem; its result is kept."},
    {178, 63, W, "Module %32b has no parameters; the arguments are ignored."},
    {178, 64, E, "An attribute was given before any matrix."},
    {178, 65, E, "A function module ended without RETURN."},
    {178, 66, E, "A function module cannot be run with RUN or CALL."},
    {178, 71, E, "The %s module cannot be loaded."},
    {178, 77, E, "Argument %d (%b) has an invalid value at row %d, column %d."},
    {178, 79, E, "This operation is not available for character matrices."},
    {178, 80, N, "RESET BREAK has no effect: an interrupt (BREAK) stops the step at any time."},
    {178, 81, E, "The RESET option %8b needs a value (option=value)."},
    {178, 83, N, "No module named MAIN is defined."},
    {178, 87, W, "SUBSTR: a length reaches beyond the end of the string."},
    {178, 90, P, "Matrices:"},
    {178, 96, E, "XMULT: the extended-precision self-check failed."},
    {178, 97, E, "%b has not been given a value."},
    {178, 103, E, "INSERT: a row position and a column position cannot both be given."},
    {178, 104, P, "Statement"},
    {178, 105, P, "Operation %32b"},
    {178, 106, P, " operands: "},
    {178, 107, P, "In module %32b"},
    {178, 108, P, "  called from module %32b"},
    {178, 109, N, "More than one element had an invalid value."},
    {178, 118, E, "Argument %d was not given or has an invalid value."},
    {178, 119, E, "The argument %b has an invalid value."},
    {178, 120, E, "The argument %b is out of range."},
    // The optimization calls: arguments, options and constraints.
    {178, 130, E, "%8b: too few arguments."},
    {178, 131, E, "%8b: the objective module must be named by a 1 x 1 character value of 1 to 32 characters, and be defined with one parameter."},
    {178, 132, E, "%8b: the starting point must be a row or column vector with at least one element."},
    {178, 133, E, "%8b: the parameter vector (par) must be a row or column vector."},
    {178, 134, E, "%8b: the derivative module must be named by a 1 x 1 character value of 1 to 32 characters, and be defined with one parameter."},
    {178, 138, E, "%8b: the constraint matrix (blc) must have n columns with one or two rows, or n + 2 columns."},
    {178, 139, E, "%8b: the options vector (opt) must be a row or column vector."},
    {178, 145, W, "%8b: a Hessian module needs a gradient module; the Hessian module is not used."},
    {178, 146, E, "%8b: the number of functions, opt[1], must be given and positive."},
    {178, 153, E, "%8b: the termination vector (tc) must be a row or column vector."},
    {178, 154, E, "%8b: the iteration module must be named by a 1 x 1 character value of 1 to 32 characters, and be defined with two parameters."},
    {178, 155, E, "%8b: the Hessian or constraint module must be named by a 1 x 1 character value of 1 to 32 characters, and be defined with one parameter."},
    {178, 156, W, "%8b: the lower bound %g is above the upper bound %g of parameter %d; the parameter is fixed at %g."},
    {178, 159, E, "%8b: the linear vector must be a row or column of n or n + 1 elements."},
    {178, 160, E, "%8b: the quadratic matrix must be n x n, or (with n of 4 or more) a three-column matrix of (row, column, value) triplets."},
    {178, 163, W, "%8b: opt[9], the Hessian triplet count, does not apply here and is ignored."},
    {178, 165, E, "%8b: opt[9], the Hessian triplet count, is too large."},
    {178, 169, E, "%8b: the constraint module must be named by a 1 x 1 character value of 1 to 32 characters."},
    {178, 172, W, "%8b: the constraint matrix has %d columns; only the first %d are used."},
    {178, 173, E, "%8b: the relation %g of constraint row %d must be -1, 0 or 1."},
    {178, 174, W, "%8b: opt[10] asks for %d nonlinear constraints, but no constraint module is given; they are ignored."},
    {178, 175, E, "%8b: opt[11], the number of nonlinear equality constraints, exceeds opt[10], the number of nonlinear constraints."},
    {178, 712, E, "The sort keys (BY) are not valid."},
    {178, 713, E, "The descending keys (DESCEND) are not valid."},
    {178, 760, E, "The character argument %b is longer than %d characters."},
    {178, 762, E, "The host could not convert a substituted value."},
    {178, 771, E, "The argument for parameter %b has no value."},
    {178, 807, E, "There is not enough memory."},
    {178, 836, N, "Output tables are not produced while another output object is open; PRINT output is skipped."},
    {178, 837, E, "There is not enough memory for %.0f bytes."},
    {178, 838, E, "An argument is larger than %ld bytes."},
    {178, 840, E, "A value to print holds %ld bytes or more; it cannot be printed."},
    {178, 843, E, "This operation does not accept table arguments."},
    {178, 847, E, "The operands must all be of one type: a list, or the type of the first."},
    {178, 905, E, "Matrix %b holds more than 2147483647 bytes and cannot be stored."},
    {178, 906, E, "ALLPERM: the set is too large to list every permutation."},
    {178, 907, E, "ALLPERM: the set has more than 18 elements."},
    {178, 910, E, "This operation does not accept list arguments."},
    {178, 911, E, "The value refers to an object of an unknown type and cannot be copied."},
    {178, 913, E, "The list subscript is not valid."},
    {178, 916, E, "No list item has that name."},
    {178, 920, E, "A list index is out of range."},
    {178, 921, E, "A list index must be a positive whole number."},
    {178, 922, E, "The list has no items."},
    {178, 927, E, "%b holds a table or a list; PRINT does not show it as a matrix."},
    {178, 928, E, "The value must be numeric; a value of this type is not accepted here."},
    {178, 932, E, "This subscript form is not supported for lists or tables."},
    {178, 933, E, "A list subscript must be numeric or character."},
    {178, 935, E, "The list item cannot be replaced."},

    // The host's own.
    {179, 1, E, "Message %d-%d has no text in the catalogue."},
    {179, 2, E, "Internal error: host service (%d,%d) is not provided."},
    {179, 3, N, "%s is not available in this host."},
    {179, 4, E, "The host option %s cannot take the value %s: %s."},
    {179, 5, E, "Internal error: a math-error resume found no recovery point."},
    {179, 6, E, "The language core cannot be loaded: %s."},
    {179, 7, E, "The termination routine of the step ended abnormally (code %d)."},
    {179, 8, E, "Internal error: a block not owned by %s was freed; it is ignored."},
    {179, 9, N, "The step was halted by BREAK."},
    {179, 10, E, "%s is not available in this system."},
    {179, 92, W, "A walk over the symbols stopped early: the symbol tree is deeper than %d levels."},

    // The executor's own.
    {179, 110, E, "The operation %32b is not available in this system."},
    {179, 111, E, "At most %d DO DATA loops can be open at once; this one is not started."},
    {179, 112, E, "The %s condition of a DO loop must be numeric."},
    {179, 113, E, "RETURN with a value is allowed only in a module called as a function."},
    {179, 114, E, "The keyword %b is given more than once in the call of %32b."},

    // Module calls and call frames.
    {179, 140, E, "A call frame holds at most %d values; %d arguments and %d results were asked for."},
    {179, 141, E, "%s needs an active call frame; none is active."},
    {179, 142, E, "%s: the call frame has no argument %d."},
    {179, 143, E, "%s: element %d is outside the value."},
    {179, 144, E, "A call frame of kind %d cannot be made; the kinds are 0 (function) and 1 (subroutine)."},
    {179, 145, E, "The library function %32b returned a result of %d characters for a buffer of %d."},
    {179, 146, E, "The argument of parameter %b of module %32b could not be copied."},

    // Storage catalogs.
    {179, 150, E, "The catalog entry of matrix %b is damaged (%s); the matrix keeps its value."},
    {179, 151, W, "The catalog entry %b does not name a matrix that can be loaded; it is skipped."},

    // Statements from values and files.
    {179, 300, E, "EXECUTEFILE: the file has more than %d lines that are not empty; none of them run."},

    // The parse engine's own.
    {179, 400, E, "Syntax error at line %d, column %d: \"%s\" is not expected here; expected: %s"},
    {179, 401, E, "The quoted string at line %d, column %d is not closed on its line."},
    {179, 402, E, "The comment that begins at line %d, column %d is not closed before the end of its file."},
    {179, 403, E, "Line %d, column %d: the character 0x%s cannot begin a token."},
    {179, 404, E, "At line %d the end of %s comes before the statement is ended by \";\"."},
    {179, 405, E, "The token at line %d, column %d is %lld characters long; the limit is %d."},
    {179, 406, E, "Line %d, column %d: the constant %s names no valid date or time."},
    {179, 407, E, "Line %d, column %d: the number %s is too large for a numeric value."},
    {179, 408, E, "The SUBMIT block that begins at line %d has no ENDSUBMIT line before the end of its file."},
    {179, 409, W, "Line %d, column %d: the label %s is longer than 32 characters; it is cut to 32."},
    {179, 410, E, "Line %d, column %d: brackets are nested deeper than %d."},
    {179, 411, E, "The grammar tables cannot be used: %s."},
    {179, 412, E, "The input file %s cannot be opened."},

    // The parser module's own.
    {179, 500, E, "The repeat factor %g at line %d, column %d is not a whole number from 0 to 2147483647."},
    {179, 501, E, "The matrix literal at line %d, column %d is too large: %lld bytes, the limit is %lld."},
    {179, 502, E, "A module can have at most %d parameters."},

    // The optimization calls.
    {179, 620, E, "The technique %s of call %8b is not available in this system."},
    {179, 621, E, "%8b: the starting point has %ld elements; at most 65535 parameters can be optimized."},

    // Linear algebra and the matrix library bridge.
    {179, 1301, E, "HKMATRIX__: the matrix library has no function %d."},
};

// Compares each row with the one before it and gives false at the first pair that does not rise.
// Looking at neighbours is enough, because a strict order carries over from pair to pair: when
// each row lies above its predecessor, no two rows anywhere in the table can be equal or out of
// order. It has to stay constexpr, since its one use is in the static_assert below.
constexpr bool sortedUnique() {
  // Starts at 1 so that row i - 1 exists. std::size takes the row count from the array itself, so
  // new rows are covered without a separate count to maintain.
  for (size_t i = 1; i < std::size(kCatalogue); ++i) {
    const HkCatalogueEntry& a = kCatalogue[i - 1];
    const HkCatalogueEntry& b = kCatalogue[i];
    // A pair fails when the group falls, or when the group stays the same and the number does not
    // rise. The >= also catches repeats: a second (178, 31) gives 31 >= 31. From (176, 201) to
    // (177, 41) neither part holds, as 176 > 177 is false and the groups differ, so the numbers
    // may start low again in each group. Skipped numbers pass as well, such as the step from (176,
    // 104) to (176, 200).
    if (a.group > b.group || (a.group == b.group && a.number >= b.number)) return false;
  }
  return true;
}
// Stops the build when a row is in the wrong place. Without it the mistake would show only for
// some keys: the binary search could turn the wrong way and give null for a message that is in the
// table, and of two rows with one key the second would never be found. A new message therefore
// goes to its numeric position and not to the end of its topic. A row (178, 125), for example,
// belongs between (178, 120) and (178, 130).
static_assert(sortedUnique(), "catalogue rows must be sorted by (group, number), without repeats");

}  // namespace

// Null is an ordinary answer that the caller has to check before it reads the entry. It does not
// prove that a number is unused, since the header places the messages of host statuses in other
// tables; row (179, 1) is there to report a pair that has no text. The entry belongs to the table
// and must not be freed. Its text still needs the matching arguments: (176, 75), "%b is not a
// keyword argument of %32b.", takes a length and a text for %b, then one text for %32b. A change
// of directives in a row must be made together with the code that issues the message.
const HkCatalogueEntry* hkCatalogueFind(int32_t group, int32_t number) {
  // std::lower_bound calls its comparison with the table row first and the wanted key second,
  // which is why the two parameters have different types. The key is a plain pair, so no entry
  // with an empty kind and text has to be made up for the search. Algorithms such as
  // std::upper_bound pass the two the other way round and could not use this lambda.
  auto less = [](const HkCatalogueEntry& e, std::pair<int32_t, int32_t> k) {
    // This must be the same order that sortedUnique checks; if one changes, the other has to
    // follow. For the key (178, 2), row (177, 215) is less by its group although 215 is above 2,
    // row (178, 1) is less by its number, and row (178, 2) is not less, so the search ends there.
    return e.group < k.first || (e.group == k.first && e.number < k.second);
  };
  // One past the last row. It bounds the search and marks "nothing found", and must not be read as
  // an entry.
  const HkCatalogueEntry* end = kCatalogue + std::size(kCatalogue);
  // Gives the first row that is not less than the key, by halving the range instead of walking
  // through it. For a key without a row this is the next higher row: (176, 3) lands on (176, 4).
  // std::make_pair of two int32_t values yields exactly the pair type that the lambda takes.
  const HkCatalogueEntry* it = std::lower_bound(kCatalogue, end, std::make_pair(group, number), less);
  // The test against end comes first, because a key above the last row, such as (180, 1), gives
  // end, and reading its fields would go outside the array. Both fields are then compared, because
  // the search reports a position and not a match. (176, 3) is refused by its number, as the row
  // found has 4, and (176, 300) by its group, as the row found is (177, 41). The whole && chain is
  // the condition of the ?:, since && binds more tightly.
  return it != end && it->group == group && it->number == number ? it : nullptr;
}

// Gives the table and its length to a caller that goes through all messages instead of asking for
// one. count is written without a test and must point to a valid int32_t. The rows lie in static
// storage, so the pointer stays valid for as long as the program runs and must not be freed. Since
// the rows are sorted, those of one group lie next to each other and can be handled in a single
// pass.
const HkCatalogueEntry* hkCatalogueEntries(int32_t* count) {
  *count = static_cast<int32_t>(std::size(kCatalogue));
  // The array turns into a pointer to its first row here and loses its length. No closing row
  // marks the end, so a loop over the entries has to stop at *count.
  return kCatalogue;
}
